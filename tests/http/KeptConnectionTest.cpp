// Connections that stay open between requests, and the PROXY protocol
// header of trusted load balancers, on the network loops with a host that
// answers every request with the client address it was given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "http/HttpCodec.h"
#include "http/HttpConnection.h"
#include "http/NetworkLoops.h"

namespace quorin {
namespace {

// Answers at once with the client's address as the text.
class TEchoHost : public THttpConnectionHost {
 public:
  bool AnswerAtOnce(const TRawRequest& raw, const std::string& address,
                    THttpOutgoing& out) override {
    TReply reply;
    reply.Text = address + (raw.ViaProxyHeader ? " (header)" : "");
    out = EncodeReply(raw, reply, std::time(nullptr));
    return true;
  }
  bool Queue(std::shared_ptr<THttpConnection>, TRawRequest) override { return false; }
  void LoopException(const std::string&) override {}
};

TNetworkLoops::TLimits Limits() {
  // Requests never time out here unless a test says so.
  TNetworkLoops::TLimits limits{
      .MaxOpen = 40, .MaxPerAddress = 40, .ReceiveTimeoutMs = 600000, .WriteIdleMs = 30000};
  limits.KeepAliveIdleMs = 600000;
  return limits;
}

struct TRunning {
  TRunning(TNetworkLoops::TLimits limits, TServing serving) : loops(host, std::move(limits)) {
    port = test::FreePort();
    loops.Listen({{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)),
                   serving}},
                 64);
    loops.Run();
  }
  ~TRunning() {
    loops.CloseAll();
    loops.Join();
  }
  TEchoHost host;
  TNetworkLoops loops;
  int port = 0;
};

void SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

// Reads one whole reply (head and Content-Length body) of what `buffered`
// holds or the socket brings; "" when the connection ends first.
std::string ReadReply(int fd, std::string& buffered) {
  for (;;) {
    const size_t end = buffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = buffered.find("Content-Length: ");
      const size_t length = at < end ? std::stoul(buffered.substr(at + 16)) : 0;
      if (buffered.size() >= end + 4 + length) {
        std::string reply = buffered.substr(0, end + 4 + length);
        buffered.erase(0, reply.size());
        return reply;
      }
    }
    char piece[4096];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return "";
    buffered.append(piece, static_cast<size_t>(n));
  }
}

// Whether the host ends the connection (within the client's 30 s receive
// time-out: an open one would still be open then).
bool EndedByHost(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, 0) == 0;
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

TEST(KeptConnectionTest, RequestsAreAnsweredInTurnUntilTheClientSaysClose) {
  TRunning site(Limits(), TServing{.KeepAlive = true});
  const int fd = test::Connect(site.port);
  ASSERT_GE(fd, 0);
  // Two in one write, the first with a body, and a third after the replies.
  SendAll(fd,
          "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab"
          "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n");
  std::string buffered;
  for (int i = 0; i < 2; ++i) {
    const std::string reply = ReadReply(fd, buffered);
    EXPECT_NE(reply.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 9), "127.0.0.1");
  }
  SendAll(fd, "GET /3 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const std::string last = ReadReply(fd, buffered);
  EXPECT_NE(last.find("\r\nConnection: Close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(EndedByHost(fd));
  ::close(fd);
}

TEST(KeptConnectionTest, TheHostEndsAConnectionAfterItsLastRequestOrIdleTime) {
  const struct {
    const char* what;
    TServing serving;
    int maxRequests, idleMs;
    int answered;  // replies before the host ends the connection
  } cases[] = {
      {"keep-alive off: one request", TServing{}, 100, 600000, 1},
      {"at most three requests", TServing{.KeepAlive = true}, 3, 600000, 3},
      {"idle too long after two", TServing{.KeepAlive = true}, 100, 200, 2},
  };
  for (const auto& c : cases) {
    TNetworkLoops::TLimits limits = Limits();
    limits.MaxRequestsPerConnection = c.maxRequests;
    limits.KeepAliveIdleMs = c.idleMs;
    TRunning site(limits, c.serving);
    const int fd = test::Connect(site.port);
    ASSERT_GE(fd, 0);
    // The idle case sends two; the others five at once.
    SendAll(fd, c.idleMs < 600000 ? kGet + kGet : kGet + kGet + kGet + kGet + kGet);
    std::string buffered;
    int answered = 0;
    while (!ReadReply(fd, buffered).empty()) ++answered;
    EXPECT_EQ(answered, c.answered) << c.what;
    ::close(fd);
  }
}

TEST(KeptConnectionTest, WhenFullTheLongestIdleConnectionGivesWay) {
  TNetworkLoops::TLimits limits = Limits();
  limits.MaxOpen = 10;
  TRunning site(limits, TServing{.KeepAlive = true});
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(test::Connect(site.port, "127.0.3.1"));
    ASSERT_GE(idle.back(), 0);
    SendAll(idle.back(), kGet);
    std::string buffered;
    ASSERT_FALSE(ReadReply(idle.back(), buffered).empty());
    // The reply can reach us before the host has queued the connection as
    // idle (the queue is the host's own finishing order); the next one is
    // opened only once this one is queued, so the queue's order is ours.
    while (site.loops.IdleConnections() < idle.size())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const test::THttpReply newcomer = test::SendRaw(
      site.port, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "127.0.3.2");
  EXPECT_EQ(newcomer.Status, 200);
  EXPECT_TRUE(EndedByHost(idle.front()));  // the first one idle
  // The last one is still served.
  SendAll(idle.back(), kGet);
  std::string buffered;
  EXPECT_FALSE(ReadReply(idle.back(), buffered).empty());
  for (int fd : idle) ::close(fd);
}

TEST(KeptConnectionTest, ATrustedProxysProxyHeaderNamesTheClient) {
  TNetworkLoops::TLimits limits = Limits();
  limits.ProxyProtocol = true;
  limits.Unlimited = [](const std::string& a) { return a == "127.0.0.1"; };
  TRunning site(limits, TServing{});
  const std::string v1 = "PROXY TCP4 192.0.2.9 198.51.100.1 5000 80\r\n";
  const std::string unknown = "PROXY UNKNOWN\r\n";
  const std::string local = std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
  const std::string v2 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16) +
                         std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                         std::string(16, '\0') + std::string("\x13\x88\x00\x50", 4);
  const struct {
    const char* what;
    const char* from;
    std::string first, second;  // sent in two writes
    int status;
    const char* client;
  } cases[] = {
      {"v1 from the proxy", "127.0.0.1", v1, kGet, 200, "192.0.2.9 (header)"},
      {"v2 cut inside the header", "127.0.0.1", v2.substr(0, 20), v2.substr(20) + kGet, 200,
       "2001:db8::7 (header)"},
      // Headers naming no client leave the proxy's own address, and still
      // mark the connection: its requests' forwarding headers are not believed.
      {"v1 UNKNOWN", "127.0.0.1", unknown, kGet, 200, "127.0.0.1 (header)"},
      {"v2 LOCAL", "127.0.0.1", local, kGet, 200, "127.0.0.1 (header)"},
      {"the proxy without a header", "127.0.0.1", kGet, "", 0, ""},
      {"a header from anyone else", "127.0.0.2", v1, kGet, 400, ""},
      {"anyone else without one", "127.0.0.2", kGet, "", 200, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    const int fd = test::Connect(site.port, c.from);
    ASSERT_GE(fd, 0);
    SendAll(fd, c.first);
    if (!c.second.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      SendAll(fd, c.second);
    }
    std::string buffered;
    const std::string reply = ReadReply(fd, buffered);
    ::close(fd);
    if (c.status == 0) {
      EXPECT_EQ(reply, "") << c.what;
      continue;
    }
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0U) << c.what << reply;
    if (c.status == 200) {
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.client) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorin
