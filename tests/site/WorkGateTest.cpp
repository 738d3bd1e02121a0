// The work gate on the site: what a ballot or a registration owes, the
// challenge the site hands out, and a solution that pays once, for its own
// poll and address range; a refusal records nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <future>

#include "WebFixture.h"
#include "data/VoidedVotes.h"
#include "http/HttpClient.h"
#include "site/BallotWork.h"
#include "site/HttpServerVote.h"
#include "site/WorkGate.h"

namespace quorin {
namespace {

const std::string kProfile =
    "&Name=n&Sex=&ID=&Unit=&Address=&EMail=&Phone=&QQ=&Birthday=&Photo=1&Note=&IP=";

class WorkGateTest : public test::WebFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();  // the gate's tables, as at start-up
    AddPoll({.id = 7, .title = "七"});
    AddPoll({.id = 9, .title = "实名", .type = 1});
    AddTarget(5, "张三");
    for (int poll : {7, 9}) Link(poll, 5);
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, false);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
  }
  void TearDown() override { server.reset(); }

  test::TBrowser Browser(const char* from = "127.0.0.1") { return {port, from, {}, {}}; }
  // The challenge and its solution as the script sends them.
  static std::string Paid(const std::string& challenge) {
    return "&WorkChallenge=" + challenge + "&WorkNonces=" + TBallotWork::Solve(challenge);
  }
  int Rows() { return Count("select count(*) from JoinUser where PollID=7"); }

  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(WorkGateTest, UnderAutoOrdinaryBallotsOweNothing) {
  service->Work().Price().SetSetting(TWorkPrice::Auto);  // the site's default
  test::TBrowser b = Browser();
  EXPECT_EQ(b.Post("/BallotWork", "PollID=7"), "");
  EXPECT_EQ(b.Post("/PostPoll", "PollID=7&PollID-7=5"), "您的投票：张三");
  EXPECT_EQ(Rows(), 1);
}

TEST_F(WorkGateTest, ASolvedChallengePaysForOneBallotOfItsPollAndRange) {
  service->Work().Price().SetSetting(1);
  test::TBrowser b = Browser();
  const test::THttpReply asked = b.Send("POST", "/BallotWork", "PollID=7");
  EXPECT_EQ(asked.Header("cache-control"), "no-store");
  const std::string challenge = asked.Text();
  ASSERT_EQ(challenge.substr(0, 4), "7.1.");
  const std::string ballot = "PollID=7&PollID-7=5";
  // Without work, with a solution of another challenge, with work fetched
  // from another range, or for another poll: refused, nothing recorded.
  const std::string other = Browser("127.0.1.5").Post("/BallotWork", "PollID=7");
  const std::string otherPoll = b.Post("/BallotWork", "PollID=9");
  for (const std::string& refused :
       {ballot, ballot + "&WorkChallenge=" + challenge + "&WorkNonces=" + TBallotWork::Solve(other),
        ballot + Paid(other), ballot + Paid(otherPoll)})
    EXPECT_EQ(b.Post("/PostPoll", refused), WorkReply) << refused;
  EXPECT_EQ(Rows(), 0);
  // Paid: counted once; the same solution again is refused.
  EXPECT_EQ(b.Post("/PostPoll", ballot + Paid(challenge)), "您的投票：张三");
  EXPECT_EQ(b.Post("/PostPoll", ballot + "&WorkChallenge=" + challenge +
                                    "&WorkNonces=" + TBallotWork::Solve(challenge)),
            WorkReply);
  EXPECT_EQ(Rows(), 1);
  // Servers that share a database share its spent challenges; a server
  // alone on its file keeps them itself.
  EXPECT_EQ(Count("select count(*) from QuorinSpentWork"), votes->SharedByServers() ? 1 : 0);
  // The other range's challenge pays for its own ballot.
  EXPECT_EQ(Browser("127.0.1.5").Post("/PostPoll", ballot + Paid(other)), "您的投票：张三");
  EXPECT_EQ(Rows(), 2);
}

TEST_F(WorkGateTest, OneChallengeSentTwiceAtOnceCountsOnce) {
  service->Work().Price().SetSetting(1);
  test::TBrowser b = Browser();
  const std::string body = "PollID=7&PollID-7=5" + Paid(b.Post("/BallotWork", "PollID=7"));
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 8; ++i)
    replies.push_back(
        std::async(std::launch::async, [&] { return Browser().Post("/PostPoll", body); }));
  int counted = 0;
  for (auto& r : replies) counted += r.get() == "您的投票：张三";
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(Rows(), 1);
}

// A paid ballot that is not recorded leaves its challenge unspent, as the
// database would have.
TEST_F(WorkGateTest, ABallotRefusedForItsOwnFaultDoesNotSpendItsChallenge) {
  service->Work().Price().SetSetting(1);
  test::TBrowser b = Browser();
  const std::string paid = Paid(b.Post("/BallotWork", "PollID=7"));
  EXPECT_NE(b.Post("/PostPoll", "PollID=7&PollID-7=6" + paid), "您的投票：张三");  // not its target
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(b.Post("/PostPoll", "PollID=7&PollID-7=5" + paid), "您的投票：张三");
  EXPECT_EQ(Rows(), 1);
}

// The spent challenges of a database of one server live in memory, so a
// restart would forget them: a challenge pays only to the run that issued it.
TEST_F(WorkGateTest, AChallengeOfAnEarlierRunDoesNotPayAfterARestart) {
  if (votes->SharedByServers()) GTEST_SKIP() << "the servers' database keeps them";
  service->Work().Price().SetSetting(1);
  TWorkGate earlier(*votes), restarted(*votes);
  for (TWorkGate* gate : {&earlier, &restarted}) gate->Price().SetSetting(1);
  const auto pay = [](TWorkGate& gate, const std::string& challenge) {
    TRequestParams params;
    params.Add("WorkChallenge", challenge);
    params.Add("WorkNonces", TBallotWork::Solve(challenge));
    TWorkChallenge paid;
    return gate.Paid(7, "127.0.0.1", params, paid);
  };
  const std::string before = earlier.Challenge(7, "127.0.0.1");
  EXPECT_FALSE(pay(restarted, before));  // same key, another run
  const std::string after = restarted.Challenge(7, "127.0.0.1");
  EXPECT_TRUE(pay(restarted, after));
  EXPECT_FALSE(pay(restarted, after));  // spent
  EXPECT_TRUE(pay(earlier, before));
}

TEST_F(WorkGateTest, RegistrationPaysTooAndLoggedInVotersOfIdentityPollsDoNot) {
  service->Work().Price().SetSetting(1);
  test::TBrowser b = Browser();
  const std::string form = "seed=1&Username=wang&Password=secret1" + kProfile;
  EXPECT_EQ(b.Post("/UserRegister", form), WorkReply);
  const std::string challenge = b.Post("/BallotWork", "PollID=0");
  ASSERT_EQ(challenge.substr(0, 4), "0.1.");
  EXPECT_EQ(b.Post("/UserRegister", form + Paid(challenge)), "Default.htm");
  EXPECT_EQ(Browser().Post("/UserRegister",
                           "seed=1&Username=zhao&Password=secret1" + kProfile + Paid(challenge)),
            WorkReply);  // spent
  EXPECT_EQ(Count("select count(*) from User where UserName in ('wang','zhao')"), 1);
  // The logged-in voter's ballot in an identity poll owes nothing.
  EXPECT_EQ(b.Post("/PostPoll", "PollID=9&PollID-9=5"), "您的投票：张三");
}

// The ballot's reply carries the challenge it owes, so the page needs no
// request of its own for it.
TEST_F(WorkGateTest, TheBallotsReplyCarriesTheChallengeItOwes) {
  for (const int setting : {0, 1}) {
    service->Work().Price().SetSetting(setting);
    test::TBrowser page = Browser();
    for (int twice = 0; twice < 2; ++twice) {  // by a handler, then from the kept ballot
      const test::THttpReply ballot = page.Send("POST", "/LoadPoll", "PollID=7");
      EXPECT_NE(ballot.Text().find("张三"), std::string::npos);
      EXPECT_EQ(ballot.Header("cache-control"), "no-store");
      const std::string challenge = ballot.Header("ballot-work");
      if (setting == 0) {
        EXPECT_EQ(challenge, "");
        continue;
      }
      ASSERT_EQ(challenge.substr(0, 4), "7.1.");
      EXPECT_EQ(page.Post("/PostPoll", "PollID=7&PollID-7=5" + Paid(challenge)), "您的投票：张三");
    }
  }
  EXPECT_EQ(Rows(), 2);
}

// The ballot's signals: the User-Agent's hash, and the seconds since the
// ballot's reply (its signed cookie).
TEST_F(WorkGateTest, ABallotKeepsItsAgentAndWhenItsBallotWasShown) {
  service->Work().Price().SetSetting(0);
  const std::string agent = "Mozilla/5.0 (Linux; Android 14) Test/1";
  test::TBrowser page = Browser();
  page.ExtraHeaders = "User-Agent: " + agent + "\r\n";
  const int64_t before = std::time(nullptr);
  page.Send("POST", "/LoadPoll", "PollID=7");
  ASSERT_EQ(page.Cookies.count(TWorkGate::ShownCookie), 1u);
  EXPECT_EQ(page.Post("/PostPoll", "PollID=7&PollID-7=5"), "您的投票：张三");
  // A script without the page, and one that forges the cookie.
  EXPECT_EQ(Browser().Post("/PostPoll", "PollID=7&PollID-7=5&Shown=30&Agent=5"), "您的投票：张三");
  test::TBrowser forged = Browser();
  forged.Cookies[TWorkGate::ShownCookie] = "7.1000.0123456789abcdef0123456789abcdef";
  EXPECT_EQ(forged.Post("/PostPoll", "PollID=7&PollID-7=5"), "您的投票：张三");
  std::vector<TVoteRow> rows;
  ASSERT_TRUE(ReadPollVotes(*votes, 7, false, rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Agent, AgentHash(agent));
  // Seconds since the showing, not a time of day: no more than have passed
  // since just before it.
  EXPECT_GE(rows[0].Shown, 0);
  EXPECT_LE(rows[0].Shown, std::time(nullptr) - before);
  for (size_t i : {1, 2}) {
    EXPECT_EQ(rows[i].Agent, 0) << i;  // no User-Agent sent
    EXPECT_EQ(rows[i].Shown, -1) << i;
  }
}

TEST_F(WorkGateTest, AShowingStampHoldsForItsPollAndThisSiteOnly) {
  int64_t now = 1800000000;
  TWorkGate gate(*votes, [&] { return now; });
  const std::string stamp = gate.ShownStamp(7);
  now += 42;
  EXPECT_EQ(gate.ShownSeconds(7, stamp), 42);
  std::string tampered = stamp;
  tampered[3] = tampered[3] == '1' ? '2' : '1';  // another time, the same tag
  for (const std::string& refused : {gate.ShownStamp(9), tampered, std::string(), std::string("7."),
                                     std::string("7.x.y"), stamp + "0"})
    EXPECT_EQ(gate.ShownSeconds(7, refused), -1) << refused;
  now -= 100;  // a clock set back: not a negative time
  EXPECT_EQ(gate.ShownSeconds(7, stamp), 0);
}

TEST(AgentHashTest, NoAgentIsZeroAndEveryAgentIsAPositiveNumber) {
  EXPECT_EQ(AgentHash(""), 0);
  for (const char* agent : {"a", "Mozilla/5.0", "curl/7.88.1"}) {
    EXPECT_GT(AgentHash(agent), 0) << agent;
    EXPECT_EQ(AgentHash(agent), AgentHash(std::string(agent))) << agent;
  }
  EXPECT_NE(AgentHash("curl/7.88.1"), AgentHash("curl/7.88.2"));
}

}  // namespace
}  // namespace quorin
