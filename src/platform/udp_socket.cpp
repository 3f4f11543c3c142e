/*
 * Sends and receives UDP datagrams, and resolves, splits and compares the addresses they need.
 * Open binds the socket and, when given a handler, starts a thread whose Loop waits on the socket
 * and on an eventfd together. Close writes to that eventfd to end the wait, joins the thread and
 * only then closes the descriptors. The handler runs on that thread, so it must not call Close,
 * which would wait for itself. Without a handler there is no thread and the socket only sends.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::error_code SystemError(int Error) { return {Error, std::system_category()}; }

TStatus Failed(const std::string& What, int Error) {
  return TStatus::Failure(What + ": " + std::strerror(Error), SystemError(Error));
}

}  // namespace

int TUdpAddress::Port() const {
  // Ports are stored in network byte order; an address that was never filled in gives 0 here and
  // an empty text from Host.
  if (Storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Storage).sin_port);
  if (Storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Storage).sin6_port);
  return 0;
}

std::string TUdpAddress::Host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (Storage.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Storage).sin_addr, text, sizeof text);
  else if (Storage.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr, text, sizeof text);
  return text;
}

namespace {

// The IPv4 address inside a v4 or a v4-mapped v6 address; false for other v6.
bool V4Of(const sockaddr_storage& S, uint32_t& Address) {
  if (S.ss_family == AF_INET) {
    Address = ntohl(reinterpret_cast<const sockaddr_in&>(S).sin_addr.s_addr);
    return true;
  }
  if (S.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(S).sin6_addr;
    // A mapped address (::ffff:a.b.c.d) carries the IPv4 one in the last 4 of its 16 bytes.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      std::memcpy(&Address, a.s6_addr + 12, 4);
      Address = ntohl(Address);
      return true;
    }
  }
  return false;
}

}  // namespace

bool TUdpAddress::Loopback() const {
  uint32_t v4 = 0;
  if (V4Of(Storage, v4)) return (v4 >> 24) == 127;
  if (Storage.ss_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr);
  return false;
}

bool TUdpAddress::LocalNetwork() const {
  if (Loopback()) return true;
  uint32_t v4 = 0;
  if (V4Of(Storage, v4))
    return (v4 >> 24) == 10 || (v4 >> 20) == (172u << 4 | 1u) || (v4 >> 16) == (192u << 8 | 168u) ||
           (v4 >> 16) == (169u << 8 | 254u);
  if (Storage.ss_family == AF_INET6) {
    const uint8_t* b = reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr.s6_addr;
    // Unique local fc00::/7, where the mask lets both 0xFC and 0xFD through, and link-local
    // fe80::/10, where only the top two bits of the second byte count.
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
  }
  return false;
}

bool TUdpAddress::SameHostAndPort(const TUdpAddress& Other) const {
  if (Port() != Other.Port()) return false;
  // A manager named by the host's name may answer from another loopback
  // address than the one the name gave.
  if (Loopback() && Other.Loopback()) return true;
  return Host() == Other.Host();
}

TStatus ResolveUdp(const std::string& Host, int Port, TUdpAddress& Out) {
  // Cleared first, so a failed call leaves an empty address and not the previous one.
  Out = {};
  if (Port < 1 || Port > 65535) return TStatus::Failure("the port " + std::to_string(Port) + " is not 1 to 65535");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(Port);
  if (const int r = getaddrinfo(Host.c_str(), port.c_str(), &hints, &found); r != 0 || !found)
    return TStatus::Failure("the host \"" + Host + "\" was not found: " + gai_strerror(r));
  // IPv4 first: the program's own sockets are IPv4.
  const addrinfo* pick = found;
  // The first IPv4 entry wins; when there is none, the resolver's first entry stays picked.
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  // The address belongs to the resolver's list, so it is copied before the list is freed.
  std::memcpy(&Out.Storage, pick->ai_addr, pick->ai_addrlen);
  Out.Length = static_cast<socklen_t>(pick->ai_addrlen);
  freeaddrinfo(found);
  return {};
}

// Takes "name:port" or "[v6]:port": "[::1]:9000" gives "::1" and 9000. Host and Port may already
// be overwritten when it returns false, so use them only on true.
bool SplitHostPort(const std::string& Text, std::string& Host, int& Port) {
  std::size_t colon;
  if (!Text.empty() && Text[0] == '[') {
    const std::size_t close = Text.find(']');
    if (close == std::string::npos || close + 1 >= Text.size() || Text[close + 1] != ':') return false;
    Host = Text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = Text.rfind(':');
    // More than one colon without brackets is refused, since the port could not be told from the
    // end of an IPv6 address.
    if (colon == std::string::npos || Text.find(':') != colon) return false;
    Host = Text.substr(0, colon);
  }
  const std::string port = Text.substr(colon + 1);
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range check.
  if (Host.empty() || port.empty() || port.size() > 5) return false;
  Port = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    Port = Port * 10 + (c - '0');
  }
  return Port >= 1 && Port <= 65535;
}

// Ends any earlier use of the socket first, so a failed Open leaves it closed. Host must be a
// numeric address, as AI_NUMERICHOST rules out name lookup. Port 0 lets the system choose a free
// one.
TStatus TUdpSocket::Open(const std::string& Host, int Port, TReceive Receive) {
  Close();
  if (Port < 0 || Port > 65535) return TStatus::Failure("the port " + std::to_string(Port) + " is not 0 to 65535");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(Port);
  if (const int r = getaddrinfo(Host.c_str(), port.c_str(), &hints, &found); r != 0 || !found)
    return TStatus::Failure("\"" + Host + "\" is not an address to listen on: " + gai_strerror(r));
  // Non-blocking, because Loop reads until nothing is left; a blocking read there would never get
  // back to the poll that sees the wake-up.
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    // errno is kept before the clean-up calls, which may change it.
    const int e = errno;
    freeaddrinfo(found);
    return Failed("could not make a UDP socket", e);
  }
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    const int e = errno;
    freeaddrinfo(found);
    ::close(fd);
    return Failed("could not listen on UDP port " + port + " of " + Host, e);
  }
  FFamily = found->ai_family;
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  TUdpAddress self;
  self.Storage = bound;
  self.Length = length;
  // Read back from the bound socket, so that FPort holds the real port when 0 was asked for.
  FPort = self.Port();
  FFd = fd;
  FReceive = std::move(Receive);
  if (FReceive) {
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) {
      const int e = errno;
      Close();
      return Failed("could not make the socket's wake-up", e);
    }
    // Started last, since Loop reads FFd, FWake and FReceive, which must be set by then.
    FThread = std::thread([this] { Loop(); });
  }
  return {};
}

// Each step checks what exists, so closing twice or after a half-finished Open does no harm. The
// join comes before the descriptors are closed and the handler is cleared, because the thread uses
// them until it ends.
void TUdpSocket::Close() {
  if (FThread.joinable()) {
    const uint64_t one = 1;
    if (::write(FWake, &one, sizeof one) < 0) {
      // An eventfd takes a write unless its count is full, which one never is.
    }
    FThread.join();
  }
  if (FWake >= 0) ::close(FWake);
  if (FFd >= 0) ::close(FFd);
  FWake = FFd = -1;
  FPort = 0;
  FFamily = 0;
  FReceive = nullptr;
}

void TUdpSocket::Loop() {
  // The largest datagram UDP carries.
  std::vector<uint8_t> buffer(65536);
  pollfd ready[2] = {{FFd, POLLIN, 0}, {FWake, POLLIN, 0}};
  for (;;) {
    ready[0].revents = ready[1].revents = 0;
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is looked at before the socket, so datagrams still waiting at Close are left
    // unread.
    if (ready[1].revents) return;
    for (;;) {
      TUdpAddress from;
      // recvfrom takes the room available here and replaces it with the sender's address length,
      // so it is set anew for each datagram.
      from.Length = sizeof from.Storage;
      const ssize_t n = ::recvfrom(FFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from.Storage),
                                   &from.Length);
      if (n < 0) break;  // nothing more now (or an error the next poll shows again)
      // An empty datagram is passed on too, with size 0; only a negative result ends the reading.
      FReceive(buffer.data(), static_cast<std::size_t>(n), from);
    }
  }
}

TStatus TUdpSocket::SendTo(const TUdpAddress& To, const void* Bytes, std::size_t Size) {
  if (FFd < 0) return TStatus::Failure("the socket is not open");
  TUdpAddress to = To;
  // An IPv4 address for an IPv6 socket, as a mapped one.
  if (FFamily == AF_INET6 && To.Storage.ss_family == AF_INET) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = reinterpret_cast<const sockaddr_in&>(To.Storage).sin_port;
    mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(mapped.sin6_addr.s6_addr + 12, &reinterpret_cast<const sockaddr_in&>(To.Storage).sin_addr, 4);
    to = {};
    std::memcpy(&to.Storage, &mapped, sizeof mapped);
    to.Length = sizeof mapped;
  }
  // Never waits: when the system cannot take the datagram at once, the call returns a failure and
  // the caller decides what to do.
  const ssize_t n =
      ::sendto(FFd, Bytes, Size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.Storage), to.Length);
  if (n < 0) return Failed("could not send to " + To.Host() + ":" + std::to_string(To.Port()), errno);
  return {};
}

}  // namespace platform
