#pragma once
// A UDP socket with a thread of its own that hands every datagram it
// receives to a function, and sends from the same socket on any thread: what
// OSC travels on (the program's OSC input and output, the session manager's
// messages). Bound to one address: 127.0.0.1 for this computer only, the
// wildcard for the network. Sends never wait: a datagram the system cannot
// take at once is dropped.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/status.h"

namespace platform {

struct TUdpAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  bool Valid() const { return Length > 0; }
  int Port() const;
  // The numeric host, as "127.0.0.1" or "::1".
  std::string Host() const;
  // On a loopback address (127/8, ::1).
  bool Loopback() const;
  // On this computer or in a private or link-local range (10/8, 172.16/12,
  // 192.168/16, 169.254/16, fc00::/7, fe80::/10): a sender on the local
  // network, never one from the internet.
  bool LocalNetwork() const;
  bool SameHostAndPort(const TUdpAddress& Other) const;
};

// Host (a name or a numeric address) and Port to an address. Names are looked
// up by the system, which may take a while.
TStatus ResolveUdp(const std::string& Host, int Port, TUdpAddress& Out);

// "HOST:PORT" (an IPv6 host in brackets, "[::1]:9000") into its parts; false
// when it is not of that form or the port is not 1..65535.
bool SplitHostPort(const std::string& Text, std::string& Host, int& Port);

class TUdpSocket {
 public:
  using TReceive = std::function<void(const uint8_t* Bytes, std::size_t Size, const TUdpAddress& From)>;

  TUdpSocket() = default;
  ~TUdpSocket() { Close(); }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // Binds to Host ("127.0.0.1", "0.0.0.0", "::") and Port (0: a free one the
  // system picks) and, with Receive, starts the thread that calls it for
  // every datagram, on that thread. A socket that is open is closed first.
  TStatus Open(const std::string& Host, int Port, TReceive Receive);
  // Joins the receiving thread: Receive is not running when this returns.
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  // The port bound; 0 while closed.
  int Port() const { return FPort; }
  int Family() const { return FFamily; }

  // One datagram to To, from this socket's port. Any thread; never waits.
  TStatus SendTo(const TUdpAddress& To, const void* Bytes, std::size_t Size);

 private:
  void Loop();

  int FFd = -1;
  int FWake = -1;  // an eventfd that ends the loop
  int FPort = 0;
  int FFamily = 0;
  TReceive FReceive;
  std::thread FThread;
};

}  // namespace platform
