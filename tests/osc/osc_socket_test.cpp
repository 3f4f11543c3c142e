// The UDP socket OSC travels on: datagrams both ways on 127.0.0.1 from
// ports the system picks, a port that is taken, and the addresses that count
// as this computer and the local network.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "support/bounded_wait.h"

namespace {

// The tests run real sockets against each other and check the address helpers from tables of
// cases. Receiver is handed to a socket's Open; datagrams then reach Got on the receiving thread
// while the test thread polls Count through testwait::WaitFor, so Lock guards what the two share.
// The callback holds the inbox by address, so an inbox must outlive the socket using it: declaring
// inboxes before sockets destroys them last.
struct TInbox {
  std::mutex Lock;
  std::vector<std::string> Got;
  int FromPort = 0;
  platform::TUdpSocket::TReceive Receiver() {
    return [this](const uint8_t* B, std::size_t N, const platform::TUdpAddress& From) {
      std::lock_guard<std::mutex> hold(Lock);
      // Built from pointer and length, so a zero byte inside a datagram would not cut the text
      // short.
      Got.emplace_back(reinterpret_cast<const char*>(B), N);
      // Only the latest sender is kept, which is enough while one socket writes to each inbox.
      FromPort = From.Port();
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(Lock);
    return Got.size();
  }
};

TEST(UdpSocket, DatagramsBothWaysOnThisComputer) {
  TInbox a, b;
  platform::TUdpSocket one, two;
  // Port 0 lets the system choose, so the number to send to is known only from Port() after Open.
  ASSERT_TRUE(one.Open("127.0.0.1", 0, a.Receiver()).Ok());
  ASSERT_TRUE(two.Open("127.0.0.1", 0, b.Receiver()).Ok());
  ASSERT_GT(one.Port(), 0);
  ASSERT_NE(one.Port(), two.Port());
  platform::TUdpAddress toOne, toTwo;
  ASSERT_TRUE(platform::ResolveUdp("127.0.0.1", one.Port(), toOne).Ok());
  ASSERT_TRUE(platform::ResolveUdp("localhost", two.Port(), toTwo).Ok());
  for (int i = 0; i < 50; ++i) {
    const std::string text = "datagram " + std::to_string(i);
    ASSERT_TRUE(two.SendTo(toOne, text.data(), text.size()).Ok());
  }
  ASSERT_TRUE(testwait::WaitFor([&] { return a.Count() == 50; }, 30)) << "got " << a.Count() << " of 50";
  // Got is read without Lock here because all 50 datagrams sent are already in.
  EXPECT_EQ(a.Got.front(), "datagram 0");
  EXPECT_EQ(a.Got.back(), "datagram 49");
  // The sender is known by the socket it sent from, so an answer finds it.
  EXPECT_EQ(a.FromPort, two.Port());
  ASSERT_TRUE(one.SendTo(toTwo, "answer", 6).Ok());
  ASSERT_TRUE(testwait::WaitFor([&] { return b.Count() == 1; }, 30)) << "the answer did not arrive";
  EXPECT_EQ(b.Got[0], "answer");
  EXPECT_EQ(b.FromPort, one.Port());
  // Closing waits for the receiving thread: nothing arrives after it.
  one.Close();
  EXPECT_FALSE(one.IsOpen());
  EXPECT_EQ(one.Port(), 0);
}

TEST(UdpSocket, APortThatIsTakenIsRefusedWithItsReason) {
  platform::TUdpSocket one, two;
  ASSERT_TRUE(one.Open("127.0.0.1", 0, [](const uint8_t*, std::size_t, const platform::TUdpAddress&) {}).Ok());
  // The port is still held, as one stays open until the test ends.
  const platform::TStatus again = two.Open("127.0.0.1", one.Port(), nullptr);
  ASSERT_FALSE(again.Ok());
  EXPECT_NE(again.Reason().find(std::to_string(one.Port())), std::string::npos) << again.Reason();
  EXPECT_NE(again.Reason().find("in use"), std::string::npos) << again.Reason();
  EXPECT_FALSE(two.IsOpen());
  EXPECT_FALSE(two.Open("not-an-address", 0, nullptr).Ok());
}

TEST(UdpSocket, WhereASenderIs) {
  struct TCase {
    const char* Host;
    bool Loopback, Local;
  };
  // Loopback counts as local too. The 172 rows sit on both sides of the private range's edges:
  // 172.16 to 172.31 is local, 172.15 and 172.32 are not. An IPv4 address mapped into IPv6 is
  // judged by the IPv4 part.
  for (const TCase& c : {TCase{"127.0.0.1", true, true}, TCase{"127.1.2.3", true, true}, TCase{"::1", true, true},
                         TCase{"10.1.2.3", false, true}, TCase{"172.16.0.1", false, true},
                         TCase{"172.31.255.255", false, true}, TCase{"172.32.0.1", false, false},
                         TCase{"172.15.0.1", false, false}, TCase{"192.168.1.20", false, true},
                         TCase{"192.169.1.20", false, false}, TCase{"169.254.3.4", false, true},
                         TCase{"8.8.8.8", false, false}, TCase{"fe80::1", false, true}, TCase{"fd12::1", false, true},
                         TCase{"2001:db8::1", false, false}, TCase{"::ffff:192.168.0.1", false, true},
                         TCase{"::ffff:1.2.3.4", false, false}}) {
    platform::TUdpAddress a;
    ASSERT_TRUE(platform::ResolveUdp(c.Host, 9000, a).Ok()) << c.Host;
    EXPECT_EQ(a.Loopback(), c.Loopback) << c.Host;
    EXPECT_EQ(a.LocalNetwork(), c.Local) << c.Host;
    EXPECT_EQ(a.Port(), 9000);
  }
  struct TSplit {
    const char* Text;
    bool Ok;
    const char* Host;
    int Port;
  };
  // Ports run from 1 to 65535. An IPv6 host needs brackets, since in "::1:9000" the port cannot be
  // told from the address.
  for (const TSplit& s : {TSplit{"192.168.1.5:9000", true, "192.168.1.5", 9000}, TSplit{"phone:1", true, "phone", 1},
                          TSplit{"[::1]:65535", true, "::1", 65535}, TSplit{"host:65536", false, "", 0},
                          TSplit{"host:0", false, "", 0}, TSplit{"host", false, "", 0}, TSplit{":9000", false, "", 0},
                          TSplit{"host:9x", false, "", 0}, TSplit{"::1:9000", false, "", 0},
                          TSplit{"[::1]9000", false, "", 0}}) {
    std::string host;
    int port = 0;
    ASSERT_EQ(platform::SplitHostPort(s.Text, host, port), s.Ok) << s.Text;
    // A refused text promises nothing about host and port, so they go unchecked.
    if (!s.Ok) continue;
    EXPECT_EQ(host, s.Host);
    EXPECT_EQ(port, s.Port);
  }
}

}  // namespace
