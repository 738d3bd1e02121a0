// The work gate on the site: what a ballot or a registration owes, the
// challenge the site hands out, and a solution that pays once, for its own
// poll and address range; a refusal records nothing.
#include <gtest/gtest.h>

#include <future>

#include "WebFixture.h"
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
  EXPECT_EQ(Count("select count(*) from QuorinSpentWork"), 1);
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

}  // namespace
}  // namespace quorin
