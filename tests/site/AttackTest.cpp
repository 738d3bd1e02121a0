// The site under attack from one address (127.0.0.1) while a visitor comes
// from another (127.0.0.2), so that a limit on the attacker's address does
// not hide what the visitor gets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "QuorindProcess.h"
#include "WebFixture.h"
#include "data/DemoPoll.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using Clock = std::chrono::steady_clock;
using test::THttpReply;

constexpr const char* kAttacker = "127.0.0.1";
constexpr const char* kVisitor = "127.0.0.2";

// A served request takes milliseconds; a visitor kept waiting behind the
// attackers waits for one of the host's deadlines: the receive time-out of a
// trickling client (5 s), the write time-out of a slow reader (30 s), or for
// ever. So a wait this long means stalled, whatever the machine's load.
constexpr auto kStalled = std::chrono::milliseconds(3000);

// Whether the visitor got a ballot without being stalled.
bool VisitorServed(int port) {
  const auto start = Clock::now();
  const THttpReply r = test::SendRaw(port,
                                     "POST /LoadPoll HTTP/1.1\r\nHost: a\r\nContent-Type: "
                                     "application/x-www-form-urlencoded\r\nContent-Length: "
                                     "8\r\n\r\nPollID=7",
                                     kVisitor);
  EXPECT_NE(r.Text().find("name=\"PollID-7\""), std::string::npos);
  return Clock::now() - start < kStalled;
}

class AttackTest : public test::WebFixture {
 protected:
  void SetUp() override {
    AddPoll({.id = 7, .title = "七"});
    AddPoll({.id = 9, .title = "login", .type = 1});
    AddTarget(5, "张三");
    Link(7, 5);
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, true);
    server->SetBinding("", port, 60000);
    // Few enough for the crowds below to fill.
    server->SetMaxOpenConnections(kMaxOpen);
    ASSERT_TRUE(server->StartServer());
  }
  static constexpr int kMaxOpen = 2000;
  void TearDown() override { server.reset(); }
  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(AttackTest, TricklingAndIdleClientsNeverKeepAVisitorWaiting) {
  std::atomic<bool> stop{false};
  std::atomic<int> highestOpen{0};
  // 100 clients sending a header line a second and 100 sending nothing,
  // each connecting again as soon as it is dropped.
  std::thread attacker([&] {
    test::TTricklers trickle(port, kAttacker, 100), idle(port, kAttacker, 100);
    while (!stop) {
      trickle.Refresh(true);
      idle.Refresh(false);
      for (int h = highestOpen; server->OpenConnections() > h &&
                                !highestOpen.compare_exchange_weak(h, server->OpenConnections());) {
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int served = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end; ++served) {
    EXPECT_TRUE(VisitorServed(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  stop = true;
  attacker.join();
  EXPECT_GT(served, 40);
  // One address holds no more connections than its share.
  EXPECT_LE(highestOpen, THttpServerBase::MaxConnectionsPerAddress + 1);
}

TEST_F(AttackTest, EightAddressesHoldingTheirLimitLeaveRoomForOthers) {
  // Each crowd holds every connection its address may have, trickling its
  // requests and connecting again whenever the host drops one.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const int each = THttpServerBase::MaxConnectionsPerAddress;
  files.rlim_cur =
      std::min<rlim_t>(files.rlim_max, std::max<rlim_t>(files.rlim_cur, 16 * each + 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::vector<std::string> addresses;
  for (int a = 1; a <= 8; ++a) addresses.push_back("127.0.3." + std::to_string(a));
  std::vector<test::TTricklers> crowds;
  crowds.reserve(addresses.size());
  for (const std::string& from : addresses) crowds.emplace_back(port, from.c_str(), each);
  std::atomic<bool> stop{false};
  std::thread attackers([&] {
    while (!stop) {
      for (test::TTricklers& t : crowds) t.Refresh();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Together they want more than the host holds: it is full.
  // (A system allowing fewer descriptors holds fewer: a minute at most.)
  const int full = std::min(8 * each, kMaxOpen) - 8;
  for (const auto end = Clock::now() + std::chrono::minutes(1);
       server->OpenConnections() < full && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int served = 0;
  const int tries = 40;
  for (int i = 0; i < tries; ++i) {
    const auto start = Clock::now();
    const THttpReply r =
        test::SendRaw(port, "GET /LoadPoll?PollID=7 HTTP/1.1\r\nHost: a\r\n\r\n", kVisitor);
    if (r.Text().find("name=\"PollID-7\"") != std::string::npos && Clock::now() - start < kStalled)
      ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  attackers.join();
  EXPECT_GE(served, tries * 95 / 100);
}

TEST_F(AttackTest, SlowReadersOfALargeFileHoldNoHandler) {
  test::WriteFile(web / "big.mp4", std::string(20 << 20, 'v'));
  std::vector<int> readers;
  for (int i = 0; i < 21; ++i) {
    const int fd = test::Connect(port, kAttacker);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::send(fd, "GET /big.mp4 HTTP/1.1\r\nHost: a\r\n\r\n", 35, MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread slow([&] {  // a kilobyte each, now and then
    char buf[1024];
    while (!stop) {
      for (int fd : readers) ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(VisitorServed(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(server->ConnectionCount(), 0);  // no handler is busy with the readers
  stop = true;
  slow.join();
  for (int fd : readers) ::close(fd);
}

// The bytes waiting in the kernel's send queues of the server's side of
// the loopback connections to `port` (/proc/net/tcp, tx_queue).
int64_t QueuedForSending(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int64_t queued = 0;
  char local[64], remote[64], queues[64];
  while (std::getline(table, line)) {
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*s %63s %63s %x %63s", local, remote, &state, queues) != 4)
      continue;
    const char* colon = std::strchr(local, ':');
    if (!colon || std::strtol(colon + 1, nullptr, 16) != port) continue;
    queued += std::strtoll(queues, nullptr, 16);  // "tx:rx", tx first
  }
  return queued;
}

TEST_F(AttackTest, SlowReadersOfALargeFileHoldLittleKernelMemory) {
  test::WriteFile(web / "big.mp4", std::string(64 << 20, 'v'));
  std::vector<int> readers;
  for (int i = 0; i < 8; ++i) {
    const int fd = test::Connect(port, kAttacker);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET /big.mp4 HTTP/1.1\r\nHost: a\r\n\r\n", 35, MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  // Each reads a kilobyte now and then, as slowhttptest's slow readers do.
  char buf[1024];
  for (int round = 0; round < 20; ++round) {
    for (int fd : readers) ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int64_t queued = QueuedForSending(port);
  for (int fd : readers) ::close(fd);
  // Without a cap the kernel lets each queue grow to megabytes.
  EXPECT_LE(queued, int64_t{8} * 1024 * 1024) << queued;
}

TEST_F(AttackTest, AFloodOfLoginPagesKeepsTheSessionsBounded) {
  // A visitor who logged in earlier from the same address.
  auto member = server->Sessions().Create(kAttacker);
  member->SetValue("Status", "Online");
  std::vector<std::thread> clients;
  std::atomic<int> redirected{0};
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 5000; ++i)
        redirected += test::Get(port, "/Poll.htm?PollID=9").Status == 302;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(redirected, 20000);
  EXPECT_LE(server->Sessions().Count(), TSessionStore::MaxPerAddress);
  EXPECT_EQ(server->Sessions().Find(member->Id(), kAttacker), member);
  // Another address's visitor still gets a session.
  const THttpReply visitor =
      test::SendRaw(port, "GET /Poll.htm?PollID=9 HTTP/1.1\r\nHost: a\r\n\r\n", kVisitor);
  EXPECT_NE(visitor.Header("Set-Cookie"), "");
}

TEST_F(AttackTest, AForgedLogLineStaysOneLine) {
  const std::string value = "1%0D%0A2016-09-09 08:05:03  forged";
  EXPECT_EQ(test::Post(port, "/PostPoll", "PollID=7&PollID-7=" + value).Text(), "");
  const std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "'1\\r\\n2016-09-09 08:05:03  forged' is not a valid integer value");
  // Values are cut at 64 characters.
  EXPECT_EQ(test::Post(port, "/PostPoll", "PollID=7&PollID-7=" + std::string(5000, 'x')).Text(),
            "");
  EXPECT_EQ(log.Messages().back(), "'" + std::string(64, 'x') + "…' is not a valid integer value");
}

TEST_F(AttackTest, BodiesAndParametersAreBounded) {
  std::string many = "PollID=7";
  for (int i = 1; i < 1000; ++i) many += "&a=1";
  EXPECT_EQ(test::Post(port, "/LoadPoll", many).Status, 200);  // 1,000 parameters
  EXPECT_EQ(test::Post(port, "/LoadPoll", many + "&a=1").Status, 400);
  EXPECT_EQ(test::Post(port, "/LoadPoll", "PollID=7&x=" + std::string(64 * 1024, 'x')).Status, 413);
  EXPECT_TRUE(VisitorServed(port));
}

// The server in its own process, whose memory can be measured.
TEST(ServerMemoryTest, ALargeDownloadAndAMillionVoteStatisticsStayUnder100MB) {
  test::TTempDir home;
  const std::string key = "memory test";
  {
    std::filesystem::create_directories(home.Path() / "Database");
    TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, TDBQuorin::LockName, key);
    db.CreateSchema();
    ASSERT_TRUE(CreateBenchmarkPolls(db, 1, 20, 1000000));
  }
  std::filesystem::create_directories(home.Path() / "Web");
  {
    std::ofstream big(home.Path() / "Web" / "big.mp4", std::ios::binary);
    big.seekp((200 << 20) - 1);
    big.put('\0');  // 200 MB, sparse
  }
  const int port = test::FreePort();
  test::TServerProcess server(home.Path(), port, key);
  ASSERT_EQ(test::Get(port, "/About.htm").Status, 200);
  const int64_t before = server.ResidentBytes();

  // HEAD reads nothing of the file.
  const int64_t readBefore = server.BytesRead();
  const THttpReply head = test::SendRaw(port, "HEAD /big.mp4 HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(200 << 20));
  EXPECT_EQ(head.Body, "");
  EXPECT_LT(server.BytesRead() - readBefore, int64_t{1} << 20);

  // The download and the statistics at once, and a vote meanwhile. The
  // downloader reads its first megabyte, then stops reading until the vote
  // is in: a host that held the vote behind the download would give up the
  // download (after its write time-out) before the vote came back.
  std::promise<void> started, voted;
  auto download = std::async(std::launch::async, [&] {
    const int fd = test::Connect(port, kAttacker);
    ::send(fd, "GET /big.mp4 HTTP/1.1\r\nHost: a\r\n\r\n", 35, MSG_NOSIGNAL);
    int64_t got = 0;
    std::vector<char> buf(1 << 20);
    bool waited = false;
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
      got += n;
      if (!waited && got >= 1 << 20) {
        waited = true;
        started.set_value();
        voted.get_future().wait();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a reader slower than the disk
    }
    ::close(fd);
    if (!waited) started.set_value();
    return got;
  });
  started.get_future().wait();
  auto stats = std::async(std::launch::async,
                          [&] { return test::Post(port, "/LoadPollStats", "PollID=1").Text(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(test::Post(port, "/PostPoll", "PollID=1&PollID-1=1001").Text().rfind("您的投票：", 0),
            0u);
  voted.set_value();
  const std::string body = stats.get();
  EXPECT_NE(body.find("位投票人未列出"), std::string::npos);
  EXPECT_GT(download.get(), int64_t{200} << 20);  // the head and every byte
  EXPECT_LT(server.PeakResidentBytes() - before, int64_t{100} << 20)
      << "before " << before << ", peak " << server.PeakResidentBytes();
}

}  // namespace
}  // namespace quorin
