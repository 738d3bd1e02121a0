// Held event streams on the network loops: the head goes out at once, then
// whatever the site sends, for as long as the client stays (past the
// keep-alive idle time); the client's going ends the stream, the site's
// End closes the connection, and a reader that does not keep up is cut off
// instead of holding what piles up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "http/HttpCodec.h"
#include "http/HttpConnection.h"
#include "http/NetworkLoops.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// Answers every request at once with a new event stream ("hello" first).
class TStreamHost : public THttpConnectionHost {
 public:
  bool AnswerAtOnce(const TRawRequest& raw, const std::string&, THttpOutgoing& out) override {
    TReply reply;
    reply.Text = "retry: 1000\n\n";
    reply.Stream = std::make_shared<THttpStream>([this] { ++ended; });
    {
      std::lock_guard lock(mutex);
      stream = reply.Stream;
    }
    out = EncodeReply(raw, reply, std::time(nullptr));
    return true;
  }
  bool Queue(std::shared_ptr<THttpConnection>, TRawRequest) override { return false; }
  void LoopException(const std::string&) override {}
  std::shared_ptr<THttpStream> Last() {
    std::lock_guard lock(mutex);
    return stream;
  }

  std::mutex mutex;
  std::shared_ptr<THttpStream> stream;
  std::atomic<int> ended{0};
};

struct TRunning {
  TRunning() : loops(host, Limits()) {
    port = test::FreePort();
    loops.Listen({{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)),
                   TServing{.KeepAlive = true}}},
                 64);
    loops.Run();
  }
  ~TRunning() {
    loops.CloseAll();
    loops.Join();
  }
  static TNetworkLoops::TLimits Limits() {
    // A short keep-alive idle time: a stream must outlive it.
    TNetworkLoops::TLimits limits{
        .MaxOpen = 40, .MaxPerAddress = 40, .ReceiveTimeoutMs = 600000, .WriteIdleMs = 30000};
    limits.KeepAliveIdleMs = 100;
    return limits;
  }
  TStreamHost host;
  TNetworkLoops loops;
  int port = 0;
};

// Waits (with a wide bound) until `done` holds.
template <typename F>
bool Eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms))
    if (done()) return true;
  return done();
}

// Opens a stream: the socket, and what came with its head.
int OpenStream(int port, std::string& got, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /live HTTP/1.1\r\nHost: a\r\nAccept: text/event-stream\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  return fd;
}

// Reads until `got` holds `want` (true), or the connection ends (false).
bool ReadUntil(int fd, std::string& got, const std::string& want) {
  char buffer[4096];
  while (got.find(want) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(HeldStreamTest, EventsFollowTheHeadForAsLongAsTheClientStays) {
  TRunning server;
  std::string got;
  const int fd = OpenStream(server.port, got);
  ASSERT_TRUE(ReadUntil(fd, got, "retry: 1000\n\n"));
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0U) << got;
  EXPECT_NE(got.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(got.find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_EQ(got.find("Content-Length"), std::string::npos);
  const auto stream = server.host.Last();
  ASSERT_TRUE(stream);
  // Past the keep-alive idle time many times over, it is still held.
  std::this_thread::sleep_for(1s);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(stream->Send("data: " + std::to_string(n) + "\n\n"));
    ASSERT_TRUE(ReadUntil(fd, got, "data: " + std::to_string(n) + "\n\n"));
  }
  EXPECT_EQ(server.loops.OpenConnections(), 1);
  EXPECT_EQ(server.loops.IdleConnections(), 0U);  // no idle connection to give way
  // The client goes: the stream ends, and sending to it says so.
  ::close(fd);
  ASSERT_TRUE(Eventually([&] { return server.host.ended == 1; }));
  EXPECT_FALSE(stream->Send("data: late\n\n"));
  EXPECT_TRUE(Eventually([&] { return server.loops.OpenConnections() == 0; }));
}

TEST(HeldStreamTest, TheSiteEndsAStreamAndItsConnectionCloses) {
  TRunning server;
  std::string got;
  const int fd = OpenStream(server.port, got);
  ASSERT_TRUE(ReadUntil(fd, got, "retry: 1000\n\n"));
  const auto stream = server.host.Last();
  ASSERT_TRUE(stream->Send("data: last\n\n"));
  stream->End();
  EXPECT_EQ(server.host.ended, 1);
  EXPECT_FALSE(ReadUntil(fd, got, "never sent"));  // the connection ended
  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return server.loops.OpenConnections() == 0; }));
}

TEST(HeldStreamTest, AReaderThatDoesNotKeepUpIsCutOff) {
  TRunning server;
  std::string got;
  const int fd = OpenStream(server.port, got, 4096);
  ASSERT_TRUE(ReadUntil(fd, got, "retry: 1000\n\n"));
  const auto stream = server.host.Last();
  // The client reads nothing more: once the sockets' buffers are full, what
  // waits grows past the bound and the stream ends (long before 256 MB).
  const std::string event = "data: " + std::string(16 * 1024, 'x') + "\n\n";
  size_t sent = 0;
  while (sent < (size_t{256} << 20) && stream->Send(event)) {
    sent += event.size();
    if (sent % (size_t{1} << 20) < event.size()) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(Eventually([&] { return server.host.ended == 1; })) << sent << " bytes sent";
  EXPECT_TRUE(Eventually([&] { return server.loops.OpenConnections() == 0; }));
  ::close(fd);
}

TEST(HeldStreamTest, AFanOutIsWrittenASliceAtATimeAndNoStreamGetsALaterEventFirst) {
  // A network thread whose tasks the test runs, one at a time.
  std::deque<THttpStreamLoop::TTask> tasks;
  const auto loop =
      std::make_shared<THttpStreamLoop>([&](THttpStreamLoop::TTask t) { tasks.push_back(t); });
  const size_t streams = 2 * THttpStreamLoop::FanOutSlice + 3;
  std::vector<std::string> got(streams);
  std::vector<THttpStreamLoop::TWrite> writes;
  for (size_t i = 0; i < streams; ++i)
    writes.push_back([&got, i](const THttpStreamLoop::TBytes& b) { got[i] += *b; });
  loop->FanOut(writes, std::make_shared<const std::string>("a"));
  ASSERT_EQ(tasks.size(), 1U);
  auto runOne = [&] {
    const THttpStreamLoop::TTask task = tasks.front();
    tasks.pop_front();
    task();
  };
  runOne();
  // One slice is out; the rest waits behind what the thread queued meanwhile.
  EXPECT_EQ(got[THttpStreamLoop::FanOutSlice - 1], "a");
  EXPECT_EQ(got[THttpStreamLoop::FanOutSlice], "");
  ASSERT_EQ(tasks.size(), 1U);
  tasks.push_back([] {});  // another connection's work
  loop->FanOut(writes, std::make_shared<const std::string>("b"));
  EXPECT_EQ(tasks.size(), 2U);  // the second follows the first, not beside it
  while (!tasks.empty()) runOne();
  for (size_t i = 0; i < streams; ++i) EXPECT_EQ(got[i], "ab") << "stream " << i;
}

}  // namespace
}  // namespace quorin
