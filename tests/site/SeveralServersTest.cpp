// Two quorind processes on one PostgreSQL database, as behind a load
// balancer: what one server records or knows of a visitor holds on the
// other. Runs when QUORIN_TEST_DATABASE_URL names a server (scripts/test.sh
// starts one); skipped otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "QuorindProcess.h"
#include "VoteFixture.h"
#include "core/Text.h"
#include "http/HttpClient.h"
#include "ledger/StoredLog.h"
#include "site/BallotWork.h"
#include "site/VoteWriter.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using test::TServerProcess;

class SeveralServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::TestDatabaseUrl().empty()) GTEST_SKIP() << "no PostgreSQL server to test with";
    url = test::FreshTestSchema();
  }
  // Starts server `n` (0 or 1) on the shared database; the first one
  // creates the tables and the demo polls. extraUrl: parameters added to
  // its connection URI.
  void Start(int n, const std::string& extraConfig = "", const std::string& extraUrl = "") {
    const auto home = homes[n].Path();
    ports[n] = test::FreePort();
    test::WriteFile(
        home / "Config.ini",
        "[Global]\r\nDatabaseUrl=" + url + "&application_name=" + Name(n) + extraUrl +
            "\r\nAdminListen=\r\n" + extraConfig +
            // the load tests' ballots outrun any voter
            (extraConfig.find("BallotWork") == std::string::npos ? "BallotWork=off\r\n" : ""));
    servers[n] = std::make_unique<TServerProcess>(home, ports[n]);
    ASSERT_EQ(test::Get(ports[n], "/About.htm").Status, 200) << "server " << n;
    // The demo polls come just after the site starts serving.
    TDBQuorin db(url, 1000, "", "");
    for (int i = 0; i < 500 && db.GetInt64("select count(*) from Poll where Active=1") == 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  std::string Name(int n) const {
    return "quorind_" + std::to_string(getpid()) + "_" + char('a' + n);
  }
  // A server's statistics without the moment they were built (a body built
  // a second later is the same body).
  std::string Stats(int n) {
    std::string body = test::Get(ports[n], "/LoadPollStats?PollID=1").Text();
    const std::string mark = "return false;\"> ";
    const size_t from = body.find(mark);
    if (from != std::string::npos)
      body.erase(from + mark.size(), body.find("</td>", from) - from - mark.size());
    return body;
  }
  // A browser that registered `name` on server n (and so is logged in).
  test::TBrowser Member(int n, const std::string& name) {
    test::TBrowser member{ports[n]};
    EXPECT_EQ(member.Post("/UserRegister",
                          "seed=1&Username=" + name +
                              "&Password=pw123456&Name=%u5F20%u4E09&Sex=%u7537&ID=110105&Unit=x"
                              "&Address=y&EMail=" +
                              name +
                              "@example.cn&Phone=13800000000&QQ=1&Birthday=1990-2-3&Photo=2"
                              "&Note=&IP="),
              "Default.htm");
    return member;
  }
  // Waits (five seconds at most) until server n's statistics equal `want`; how long it took.
  std::chrono::milliseconds StatsReach(int n, const std::string& want) {
    const auto start = std::chrono::steady_clock::now();
    while (Stats(n) != want && std::chrono::steady_clock::now() - start < 5s)
      std::this_thread::sleep_for(10ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  std::string url;
  test::TTempDir homes[2];
  int ports[2] = {};
  std::unique_ptr<TServerProcess> servers[2];
};

// A viewer of the live counts on one server sees a ballot cast on the
// other (its caches hear of it through the database's notifications).
TEST_F(SeveralServersTest, ALiveViewerOfOneServerSeesTheBallotsOfTheOther) {
  Start(0);
  Start(1);
  const int fd = test::Connect(ports[0]);
  const std::string request = "GET /live/1 HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Reads until `got` holds `want`, within a wide bound.
  std::string got;
  const auto readUntil = [&](const std::string& want) {
    char buffer[4096];
    for (auto end = std::chrono::steady_clock::now() + 30s;
         got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got.find(want) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("\"total\":0,")) << got;
  test::TBrowser voter{ports[1]};
  ASSERT_EQ(voter.Post("/PostPoll", "PollID=1&PollID-1=2").rfind("您的投票：", 0), 0u);
  EXPECT_TRUE(readUntil("\"total\":1,\"open\":true,\"counts\":{\"2\":1}}")) << got;
  ::close(fd);
}

TEST_F(SeveralServersTest, ABallotALoginAndAGuestClaimHoldOnTheOtherServer) {
  const std::string guard = "GuestVoteInterval=60\r\nGuestVoteByAddress=1\r\n";
  Start(0, guard);
  Start(1, guard);
  // Both servers have the page in their caches before the ballot.
  const std::string before = Stats(1);
  ASSERT_EQ(Stats(0), before);
  test::TBrowser visitor{ports[0]};
  ASSERT_EQ(visitor.Post("/PostPoll", "PollID=1&PollID-1=2").rfind("您的投票：", 0), 0u);
  const std::string after = Stats(0);
  ASSERT_NE(after, before);
  EXPECT_LT(StatsReach(1, after), 1000ms);
  EXPECT_EQ(Stats(1), after);
  // The guest guard: the same address on the other server, with or without
  // the browser's claim.
  visitor.Port = ports[1];
  EXPECT_EQ(visitor.Post("/PostPoll", "PollID=1&PollID-1=3").find("您已投票"), 0u);
  test::TBrowser sameAddress{ports[1]};
  EXPECT_EQ(sameAddress.Post("/PostPoll", "PollID=1&PollID-1=3").find("您已投票"), 0u);
  EXPECT_EQ(Stats(1), after);
  // A login on the first server is a login on the second; logging out on
  // the second ends it on the first too.
  test::TBrowser member = Member(0, "alice");
  ASSERT_FALSE(member.Session().empty());
  member.Port = ports[1];
  const test::THttpReply info = member.Get("/UserInfo.htm");
  EXPECT_EQ(info.Status, 200);
  EXPECT_NE(info.Text().find("alice"), std::string::npos);
  EXPECT_EQ(member.Get("/Logout").Header("Location"), "Default.htm");
  member.Port = ports[0];
  EXPECT_EQ(member.Get("/UserInfo.htm").Header("Location"), "Login.htm");
}

TEST_F(SeveralServersTest, TheServersShareTheWorkKeyAndTheSpentChallenges) {
  Start(0, "BallotWork=1\r\n");
  Start(1, "BallotWork=1\r\n");
  test::TBrowser visitor{ports[0]};
  const auto paid = [](const std::string& challenge) {
    return "PollID=1&PollID-1=2&WorkChallenge=" + challenge +
           "&WorkNonces=" + TBallotWork::Solve(challenge);
  };
  // A challenge of one server pays on the other, once.
  const std::string first = paid(visitor.Post("/BallotWork", "PollID=1"));
  visitor.Port = ports[1];
  EXPECT_EQ(visitor.Post("/PostPoll", first).rfind("您的投票：", 0), 0u);
  visitor.Port = ports[0];
  EXPECT_EQ(visitor.Post("/PostPoll", first), WorkReply);
  // One challenge sent to both servers at once counts once.
  const std::string second = paid(visitor.Post("/BallotWork", "PollID=1"));
  std::latch go(8);
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 8; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      test::TBrowser b{ports[i % 2]};
      go.arrive_and_wait();
      return b.Post("/PostPoll", second);
    }));
  int counted = 0;
  for (auto& r : replies) counted += r.get().rfind("您的投票：", 0) == 0;
  EXPECT_EQ(counted, 1);
  TDBQuorin db(url, 1000, "", "");
  EXPECT_EQ(db.GetInt64("select count(*) from JoinUser where PollID=1"), 2);
  EXPECT_EQ(db.GetInt64("select count(*) from QuorinSpentWork"), 2);
}

TEST_F(SeveralServersTest, OneVoterOnBothServersAtOnceObeysEveryRule) {
  const std::string guard = "GuestVoteInterval=60\r\nGuestVoteByAddress=1\r\n";
  Start(0, guard);
  Start(1, guard);
  TDBQuorin db(url, 1000, "", "");
  // Polls of this test: 101 one choice, no second ballot; 102 a second
  // ballot replaces the first, two choices; 103 two choices; 104 guests.
  for (const auto& [poll, canRepost, allowVotes] :
       std::vector<std::tuple<int, int, int>>{{101, 0, 1}, {102, 1, 2}, {103, 0, 2}, {104, 0, 1}}) {
    ASSERT_TRUE(
        db.ExecSQL("insert into Poll (PollID,Title,Active,CanRepost,AllowVotes,CreateDate) "
                   "values (?1,'r',1,?2,?3,2457640)",
                   {int64_t{poll}, int64_t{canRepost}, int64_t{allowVotes}}));
    for (int target : {1, 2, 3})
      ASSERT_TRUE(db.ExecSQL("insert into JoinTarget (PollID,TargetID) values (?1,?2)",
                             {int64_t{poll}, int64_t{target}}));
  }
  const test::TBrowser member = Member(0, "bob");
  const int64_t bob = db.GetInt64("select UserID from User where Username='bob'");
  struct TCase {
    const char* rule;
    int poll;
    bool asMember;
    const char* choices;  // the targets, as "1&PollID-N=2"
    int accepted;         // of the burst of ballots
    const char* refusal;  // how the others begin
    int rows;             // the voter's rows afterwards
  };
  const TCase cases[] = {
      {"a repeat vote", 101, true, "1", 1, "<font color=green>您已投票：", 1},
      {"replacing ballots never add up past the choices allowed", 102, true, "1&PollID-102=2", 8,
       "", 2},
      {"more choices than allowed", 103, true, "1&PollID-103=2&PollID-103=3", 0, "", 0},
      {"the address rule", 104, false, "1", 1, "您已投票，请在", 1},
      {"the guest interval", 104, false, "2", 0, "您已投票，请在", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.rule);
    constexpr int kBurst = 8;
    std::vector<std::string> replies(kBurst);
    std::latch go(kBurst);
    std::vector<std::thread> voters;
    for (int i = 0; i < kBurst; ++i)
      voters.emplace_back([&, i] {
        test::TBrowser voter = c.asMember ? member : test::TBrowser{};
        voter.Port = ports[i % 2];
        const std::string body = "PollID=" + std::to_string(c.poll) + "&PollID-" +
                                 std::to_string(c.poll) + "=" + c.choices;
        go.arrive_and_wait();
        replies[i] = voter.Post("/PostPoll", body);
      });
    for (auto& t : voters) t.join();
    int accepted = 0;
    for (const std::string& reply : replies) {
      if (reply.rfind("您的投票：", 0) == 0) {
        ++accepted;
      } else {
        EXPECT_EQ(reply.rfind(c.refusal, 0), 0u) << reply;
        if (!*c.refusal) EXPECT_EQ(reply, "");
      }
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(db.GetInt64("select count(*) from JoinUser where PollID=?1 and UserID=?2",
                          {int64_t{c.poll}, c.asMember ? bob : 0}),
              c.rows);
  }
}

TEST_F(SeveralServersTest, LoginThrottlingCountsTheAttemptsOfEveryServer) {
  Start(0);
  Start(1);
  const auto attempt = [&](int i) {
    return test::Post(ports[i % 2], "/AuthorizeUser",
                      "seed=1&Username=mallory&Password=guess" + std::to_string(i))
        .Text();
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(i), "201") << i;  // the free ones
  // Alternating, neither server alone reaches its own limit within ten
  // attempts; together they wait 1 s, 2 s, 4 s... after each further one.
  int refused = 0;
  for (int i = 5; i < 10; ++i) refused += attempt(i) == "205";
  EXPECT_GT(refused, 0);
}

TEST_F(SeveralServersTest, AKilledServerLosesNoAcknowledgedBallot) {
  Start(0);
  Start(1);
  test::TBallotLoad load(8, [&](int c, int n) { return ports[(c + n) % 2]; });
  std::this_thread::sleep_for(1500ms);
  servers[0]->Kill(SIGKILL);
  std::this_thread::sleep_for(500ms);  // the other server goes on meanwhile
  load.Stop();
  EXPECT_EQ(test::Get(ports[1], "/healthz").Status, 200);
  TDBQuorin db(url, 1000, "", "");
  load.Check(db);
  // One ballot log per poll, without a gap or a double, each counted row
  // its ballot's; the heads either server signed check against it.
  std::vector<std::pair<int32_t, int64_t>> logs;
  ASSERT_TRUE(ReadLogSizes(db, logs));
  ASSERT_FALSE(logs.empty());
  for (const auto& [poll, size] : logs) {
    SCOPED_TRACE(poll);
    EXPECT_EQ(db.GetInt64("select count(*) from QuorinLog where PollID=?1", {int64_t{poll}}), size);
    EXPECT_EQ(FirstLogGap(db, poll), 0);
    std::string error;
    const auto audit = AuditStoredLog(db, poll, db.BallotLogPublicKey(""), {}, error);
    ASSERT_TRUE(audit) << error;
    EXPECT_EQ(audit->Findings(), std::vector<std::string>{});
    EXPECT_EQ(audit->Counted(),
              db.GetInt64("select count(*) from JoinUser where PollID=?1", {int64_t{poll}}));
  }
}

TEST_F(SeveralServersTest, AServerReconnectsByItselfAndFailsPlainlyMeanwhile) {
  // The server logs in as a role of its own, which the test can lock out.
  TDBQuorin admin(url, 1000, "", "");
  const std::string role = "r" + std::to_string(getpid());
  admin.ExecuteNative(
      {"drop role if exists " + role, "create role " + role + " login",
       "grant all on schema " + admin.QueryString("select current_schema()") + " to " + role});
  const int metrics = test::FreePort();
  Start(0, "MetricsListen=127.0.0.1:" + std::to_string(metrics) + "\r\n", "&user=" + role);
  const auto cut = [&] {
    return admin.QueryInt64(
        "select count(pg_terminate_backend(pid)) from pg_stat_activity where "
        "application_name=?1",
        {Name(0)});
  };
  const auto ballot = [&](int target) {
    return test::Post(ports[0], "/PostPoll", "PollID=1&PollID-1=" + std::to_string(target)).Text();
  };
  ASSERT_EQ(ballot(1).rfind("您的投票：", 0), 0u);
  // Every connection of that server ends (a restart of the database, a
  // fail-over): the next requests are served on new ones.
  ASSERT_GT(cut(), 0);
  EXPECT_EQ(test::Get(ports[0], "/healthz").Status, 200);
  EXPECT_EQ(ballot(2).rfind("您的投票：", 0), 0u);
  // While the database cannot be reached: a plain failure, no ballot
  // acknowledged, and the health check says so.
  admin.ExecuteNative({"alter role " + role + " nologin"});
  ASSERT_GT(cut(), 0);
  EXPECT_EQ(test::Get(ports[0], "/healthz").Status, 503);
  // The poll cannot be read: the voter is asked to try again, with a 503.
  const test::THttpReply refused = test::Post(ports[0], "/PostPoll", "PollID=1&PollID-1=3");
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(refused.Text(), TryAgainReply);
  // Reachable again: the same process serves and records again.
  admin.ExecuteNative({"alter role " + role + " login"});
  EXPECT_EQ(test::Get(ports[0], "/healthz").Status, 200);
  EXPECT_EQ(ballot(4).rfind("您的投票：", 0), 0u);
  EXPECT_EQ(admin.GetString("select group_concat(TargetID) from (select TargetID from JoinUser "
                            "order by JoinUserID) as v"),
            "1,2,4");
  // The metrics count what happened: the lost connections made again, and
  // the errors while the database could not be reached.
  const std::string counted = test::Get(metrics, "/metrics").Body;
  const auto value = [&](const std::string& name) {
    const size_t at = counted.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::stod(counted.substr(at + name.size() + 2));
  };
  EXPECT_GE(value("quorin_database_reconnects_total"), 2) << counted.substr(0, 400);
  EXPECT_GT(value("quorin_database_errors_total"), 0);
  EXPECT_EQ(value("quorin_ballots_total{outcome=\"accepted\"}"), 3);
  EXPECT_GE(value("quorin_ballots_total{outcome=\"refused\",reason=\"unavailable\"}"), 1);
}

}  // namespace
}  // namespace quorin
