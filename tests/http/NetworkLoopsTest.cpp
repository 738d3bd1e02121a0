// Admission of the network loops when they are full: a few addresses
// holding every place they may have must not lock other visitors out.
// Small limits here; the host's own limits are tried by the attack tests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "http/HttpConnection.h"
#include "http/NetworkLoops.h"

namespace quorin {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every request at once with an empty 200.
class TAnsweringHost : public THttpConnectionHost {
 public:
  bool AnswerAtOnce(const TRawRequest&, const std::string&, THttpOutgoing& out) override {
    out.head = EmptyReply(11, 200, std::time(nullptr));
    return true;
  }
  bool Queue(std::shared_ptr<THttpConnection>, TRawRequest) override { return false; }
  void LoopException(const std::string&) override {}
};

// 40 connections, 20 from one address; requests never time out here.
const TNetworkLoops::TLimits kLimits{
    .MaxOpen = 40, .MaxPerAddress = 20, .ReceiveTimeoutMs = 600000, .WriteIdleMs = 30000};

// Listens on a free loopback port, serving as given, and runs; the port.
int Started(TNetworkLoops& loops, TServing serving = {}) {
  const int port = test::FreePort();
  loops.Listen({{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)),
                 serving}},
               64);
  loops.Run();
  return port;
}

TEST(NetworkLoopsTest, AtTheLimitTheBusiestAddressGivesWayToANewcomer) {
  TAnsweringHost host;
  TNetworkLoops loops(host, kLimits);
  const int port = Started(loops);
  // Three addresses want 60 places of the 40.
  std::vector<test::TTricklers> crowds;
  crowds.reserve(3);
  for (const char* from : {"127.0.2.1", "127.0.2.2", "127.0.2.3"})
    crowds.emplace_back(port, from, 20);
  std::atomic<bool> stop{false};
  std::thread attackers([&] {
    while (!stop) {
      for (test::TTricklers& t : crowds) t.Refresh();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  while (loops.OpenConnections() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int answered = 0;
  const int tries = 40;
  for (int i = 0; i < tries; ++i) {
    const test::THttpReply r =
        test::SendRaw(port, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "127.0.0.2");
    if (r.Status == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  attackers.join();
  EXPECT_GE(answered, tries * 95 / 100);
  EXPECT_LE(loops.OpenConnections(), 40 + TNetworkLoops::EvictionSlack);
  crowds.clear();
  loops.CloseAll();
  loops.Join();
}

TEST(NetworkLoopsTest, AnIPv6ProxyNeverGivesWay) {
  TAnsweringHost host;
  TNetworkLoops::TLimits limits = kLimits;
  limits.MaxOpen = 10;
  limits.MaxPerAddress = 2;
  limits.Unlimited = [](const std::string& a) { return a == "::1"; };
  TNetworkLoops loops(host, limits);
  const int port = test::FreePort();
  const auto at = [port](const char* a) {
    return TListenSpec{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(a),
                                                      static_cast<unsigned short>(port)),
                       {}};
  };
  loops.Listen({at("127.0.0.1"), at("::1")}, 64);
  loops.Run();
  // The proxy's connections fill the host (its clients are still sending).
  std::vector<int> proxy;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<uint16_t>(port));
  to.sin6_addr = in6addr_loopback;
  for (int i = 0; i < 10; ++i) {
    proxy.push_back(::socket(AF_INET6, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(proxy.back(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  while (loops.OpenConnections() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A newcomer finds no place: none of the proxy's is taken for it.
  EXPECT_EQ(test::SendRaw(port, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "127.0.0.2").Status, 0);
  for (int fd : proxy) {
    ::send(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27, MSG_NOSIGNAL);
    char reply[16] = {};
    EXPECT_GT(::recv(fd, reply, sizeof reply - 1, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u) << reply;
    ::close(fd);
  }
  loops.CloseAll();
  loops.Join();
}

// CPU seconds this process has used.
double CpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

TEST(NetworkLoopsTest, OutOfDescriptorsTheLoopsPauseInsteadOfSpinning) {
  TAnsweringHost host;
  TNetworkLoops loops(host, kLimits);
  const int port = Started(loops);
  // Client sockets first; then every descriptor is taken, so the host's
  // accept fails while the connections wait in the backlog.
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);  // few to take
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::send(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27, MSG_NOSIGNAL);
  }
  const double start = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = CpuSeconds() - start;
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  // A spinning loop burns a core; a pausing one next to nothing.
  EXPECT_LT(used, 0.3);
  // With descriptors back the waiting connections are served.
  for (int fd : clients) {
    char reply[16] = {};
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_GT(::recv(fd, reply, sizeof reply - 1, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u) << reply;
    ::close(fd);
  }
  loops.CloseAll();
  loops.Join();
}

TEST(NetworkLoopsTest, TheDescriptorLimitBoundsWhatIsAdmitted) {
  // Three quarters of what the reserve leaves; the rest for reply files.
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit low = before;
  low.rlim_cur = TNetworkLoops::DescriptorsFor(10);
  ASSERT_LE(low.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &low);
  TAnsweringHost host;
  TNetworkLoops loops(host, kLimits);
  Started(loops);
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(loops.MaxOpen(), 10);
  loops.CloseAll();
  loops.Join();
}

}  // namespace
}  // namespace quorin
