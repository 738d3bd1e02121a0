// Two quorind servers on a PostgreSQL cluster that fails over by itself
// (scripts/pg-patroni.sh: Patroni, etcd, HAProxy): the primary's postmaster
// is killed while ballots arrive, Patroni promotes the synchronous standby,
// and the servers carry on through HAProxy by themselves. Every ballot a
// voter was told counted is in the new primary, none counts twice, and
// meanwhile voters are asked to try again. Runs when
// QUORIN_TEST_FAILOVER_DIR names such a cluster's folder (scripts/test.sh
// starts one); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "QuorindProcess.h"
#include "VoteFixture.h"
#include "http/HttpClient.h"
#include "site/VoteWriter.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// DIR/cluster.env: "NAME=value" lines.
std::map<std::string, std::string> ClusterEnv(const std::string& dir) {
  std::map<std::string, std::string> env;
  std::ifstream in(dir + "/cluster.env");
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

// One ballot as its voter saw it. Each comes from an address of its own, so
// its row (JoinUser.IP) names it.
struct TCast {
  std::string Address;
  int Target = 0;
  int Status = 0;
  std::string Reply;
  Clock::time_point Sent, At;
  bool Counted() const { return Status == 200 && Reply.rfind("您的投票：", 0) == 0; }
};

class TLoad {
 public:
  TLoad(int clients, const int (&ports)[2]) {
    for (int c = 0; c < clients; ++c)
      threads_.emplace_back([this, c, &ports] {
        for (int n = 0; !stop_; ++n) {
          const int k = next_++;
          TCast cast;
          cast.Address = "127." + std::to_string(1 + k / 65536 % 250) + "." +
                         std::to_string(k / 256 % 256) + "." + std::to_string(k % 256);
          cast.Target = 1 + k % test::TBallotLoad::Targets;
          test::TBrowser voter{ports[(c + n) % 2], cast.Address.c_str()};
          cast.Sent = Clock::now();
          const test::THttpReply r =
              voter.Send("POST", "/PostPoll", "PollID=1&PollID-1=" + std::to_string(cast.Target));
          cast.Status = r.Status;
          cast.Reply = r.Text();
          cast.At = Clock::now();
          std::lock_guard guard(mutex_);
          casts_.push_back(std::move(cast));
        }
      });
  }
  ~TLoad() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Ballots counted since `since`.
  int CountedSince(Clock::time_point since) {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (const TCast& c : casts_) n += c.Counted() && c.At >= since;
    return n;
  }
  const std::vector<TCast>& Casts() const { return casts_; }  // after Stop

 private:
  std::atomic<int> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TCast> casts_;
  std::vector<std::thread> threads_;
};

class FailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("QUORIN_TEST_FAILOVER_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "no fail-over cluster to test with";
    env = ClusterEnv(dir);
    url = test::FreshTestSchema();
  }
  void Start(int n) {
    ports[n] = test::FreePort();
    test::WriteFile(homes[n].Path() / "Config.ini",
                    // the load's ballots outrun any voter: no work price
                    "[Global]\r\nDatabaseUrl=" + url + "\r\nAdminListen=\r\nBallotWork=off\r\n");
    servers[n] = std::make_unique<test::TServerProcess>(homes[n].Path(), ports[n]);
    ASSERT_EQ(test::Get(ports[n], "/About.htm").Status, 200) << "server " << n;
  }
  // The node Patroni's REST API calls the primary (0 or 1; -1: none).
  int Primary() {
    for (int node : {0, 1})
      if (test::Get(std::stoi(env["API" + std::to_string(node)]), "/primary").Status == 200)
        return node;
    return -1;
  }
  // Waits (two minutes at most: a cluster that does not recover fails the
  // test, it does not hang it) until `done`.
  template <typename F>
  static void WaitFor(F done) {
    for (const auto end = Clock::now() + 120s; !done() && Clock::now() < end;)
      std::this_thread::sleep_for(50ms);
  }

  std::map<std::string, std::string> env;
  std::string url;
  test::TTempDir homes[2];
  int ports[2] = {};
  std::unique_ptr<test::TServerProcess> servers[2];
};

TEST_F(FailoverTest, KillingThePrimaryLosesNoAcknowledgedBallotAndCountsNoneTwice) {
  Start(0);
  Start(1);
  const int primary = Primary();
  ASSERT_GE(primary, 0);
  TLoad load(8, ports);
  const auto started = Clock::now();
  WaitFor([&] { return load.CountedSince(started) >= 200; });
  ASSERT_GE(load.CountedSince(started), 200);
  // The primary's postmaster dies at once, as in a crash.
  std::ifstream pidFile(env["DATA" + std::to_string(primary)] + "/postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  ASSERT_GT(postmaster, 0);
  const auto killed = Clock::now();
  ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
  // Patroni promotes the other node; both servers count ballots again.
  WaitFor([&] { return Primary() == 1 - primary; });
  ASSERT_EQ(Primary(), 1 - primary);
  const auto promoted = Clock::now();
  WaitFor([&] { return load.CountedSince(promoted) >= 200; });
  load.Stop();

  // What the voters were told: counted, or asked to try again (503) — the
  // poll never looked closed or gone.
  Clock::time_point firstRefused = Clock::time_point::max(), lastRefused = killed;
  int counted = 0, refused = 0, countedOn[2] = {};
  Clock::duration longestWait{};
  std::map<std::string, const TCast*> byAddress;
  for (const TCast& c : load.Casts()) {
    byAddress[c.Address] = &c;
    if (c.At > killed) longestWait = std::max(longestWait, c.At - std::max(c.Sent, killed));
    if (c.Counted()) {
      ++counted;
      ++countedOn[c.At > promoted];
      continue;
    }
    ++refused;
    EXPECT_EQ(c.Status, 503) << c.Reply;
    EXPECT_EQ(c.Reply, TryAgainReply);
    firstRefused = std::min(firstRefused, c.At);
    lastRefused = std::max(lastRefused, c.At);
  }
  EXPECT_GT(countedOn[1], 0) << "no ballot counted after the fail-over";
  // The new primary holds every counted ballot once, and nothing that was
  // never sent.
  TDBQuorin db(url, 1000, "", "");
  TSQLiteTable rows = db.Query(
      "select IP,TargetID,count(*) from JoinUser where PollID=1 and IP like '127.%' group by "
      "IP,TargetID");
  std::map<std::string, int> stored;
  for (; !rows.Eof(); rows.Next()) {
    const std::string ip = rows.FieldAsString(0);
    EXPECT_EQ(rows.FieldAsInteger(2), 1) << "ballot from " << ip << " counted twice";
    EXPECT_EQ(stored[ip]++, 0) << "ballot from " << ip << " stored for two targets";
    const auto it = byAddress.find(ip);
    ASSERT_NE(it, byAddress.end()) << "a row nobody sent: " << ip;
    EXPECT_EQ(rows.FieldAsInteger(1), it->second->Target) << ip;
  }
  int lost = 0;
  for (const TCast& c : load.Casts()) lost += c.Counted() && !stored.contains(c.Address);
  EXPECT_EQ(lost, 0) << "acknowledged ballots missing from the new primary";
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  const bool anyRefused = refused > 0;
  std::cout << "fail-over: promoted " << ms(promoted - killed) << " ms after the kill; " << refused
            << " ballots asked to try again"
            << (anyRefused
                    ? " over " + std::to_string(ms(lastRefused - firstRefused)) + " ms (from " +
                          std::to_string(ms(firstRefused - killed)) + " ms after the kill)"
                    : std::string())
            << "; " << counted << " counted (" << countedOn[1] << " after the promotion), "
            << stored.size() << " rows, none lost, none twice; the longest a voter waited for "
            << "a reply after the kill: " << ms(longestWait) << " ms\n";
}

}  // namespace
}  // namespace quorin
