// Admission of the network loops when they are full: a few addresses
// holding every place they may have must not lock other visitors out.
// Small limits here; the host's own limits are tried by the attack tests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "web/HttpConnection.h"
#include "web/NetworkLoops.h"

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

TEST(NetworkLoopsTest, AtTheLimitTheBusiestAddressGivesWayToANewcomer) {
  TAnsweringHost host;
  TNetworkLoops loops(
      host, {.MaxOpen = 40, .MaxPerAddress = 20, .ReceiveTimeoutMs = 600000, .WriteIdleMs = 30000});
  const int port = test::FreePort();
  loops.Listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(port)),
               64);
  loops.Run();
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

}  // namespace
}  // namespace quorin
