// The guest-vote guard over HTTP: off by default; on, a second anonymous
// ballot within the interval is refused by the browser's voter cookie and,
// when asked, by the address; ballots of logged-in voters are not touched.
#include <gtest/gtest.h>

#include <thread>

#include "HttpClient.h"
#include "WebFixture.h"
#include "web/HttpServerVote.h"

namespace quorin {
namespace {

class GuestVoteTest : public test::WebFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();  // the guard's table, as at start-up
    // An engine whose clock the test moves.
    service = std::make_unique<TWebService>(*votes, *misc, web, "Default", TSiteOptions{},
                                            [this] { return JulianToDateTime(now); });
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, false);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
    AddPoll({.id = 7, .title = "photo contest", .canRepost = 1});
    AddTarget(5, "张三");
    Link(7, 5);
  }
  void TearDown() override { server.reset(); }
  test::TBrowser Browser(const char* from = "127.0.0.1") {
    test::TBrowser b;
    b.Port = port;
    b.From = from;
    return b;
  }
  static std::string Ballot(test::TBrowser& b) {
    return b.Post("/PostPoll", "seed=1&PollID=7&IP=&PollID-7=5");
  }
  int64_t Votes() { return Count("select count(*) from JoinUser"); }

  double now = test::kSep9;  // the engine's clock (Julian)
  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(GuestVoteTest, OffEveryAnonymousBallotCounts) {
  test::TBrowser b = Browser();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ballot(b), "您的投票：张三");
  EXPECT_EQ(Votes(), 3);
  EXPECT_TRUE(b.Cookies.empty());  // no cookie of the guard either
}

TEST_F(GuestVoteTest, ABrowserVotesOncePerInterval) {
  service->SetGuestVoteRules(10, false);
  test::TBrowser a = Browser();
  const test::THttpReply first = a.Send("POST", "/PostPoll", "seed=1&PollID=7&IP=&PollID-7=5");
  EXPECT_EQ(first.Text(), "您的投票：张三");
  ASSERT_EQ(first.SetCookies.size(), 1u);
  EXPECT_NE(first.SetCookies[0].find("; Max-Age=315360000; HttpOnly"), std::string::npos);
  const std::string id = a.Cookies.at("QuorinVoter");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(Ballot(a), "您已投票，请在10分钟后再投。");
  EXPECT_EQ(Votes(), 1);
  EXPECT_EQ(a.Cookies.at("QuorinVoter"), id);  // kept, not renewed

  // Another browser at the same address is another voter; a cookie that is
  // not one of ours gets a new id.
  test::TBrowser b = Browser();
  b.Cookies["QuorinVoter"] = "forged";
  EXPECT_EQ(Ballot(b), "您的投票：张三");
  EXPECT_NE(b.Cookies.at("QuorinVoter"), "forged");
  EXPECT_EQ(Votes(), 2);

  // The guard remembers across a restart (its claims are saved when the
  // service stops); after the interval it lets the browser vote again.
  ASSERT_TRUE(server->StopServer());
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 2);
  ASSERT_TRUE(server->StartServer());
  now += 6.0 / 1440;
  EXPECT_EQ(Ballot(a), "您已投票，请在4分钟后再投。");
  now += 4.0 / 1440;
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Votes(), 3);
}

TEST_F(GuestVoteTest, ABallotThatWasNotRecordedDoesNotCount) {
  service->SetGuestVoteRules(10, true);
  test::TBrowser a = Browser();
  EXPECT_EQ(a.Post("/PostPoll", "seed=1&PollID=7&IP=&PollID-7=x"), "");  // undone
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Votes(), 1);
  // Saved once a second by the host.
  for (int i = 0; i < 50 && Count("select count(*) from QuorinGuestVote") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 2);  // the browser and the address
}

TEST_F(GuestVoteTest, ByAddressOneBallotPerAddress) {
  service->SetGuestVoteRules(30, true);
  test::TBrowser a = Browser(), b = Browser(), elsewhere = Browser("127.0.0.2");
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Ballot(b), "您已投票，请在30分钟后再投。");  // a new browser, the same address
  EXPECT_EQ(Ballot(elsewhere), "您的投票：张三");
  EXPECT_EQ(Votes(), 2);
}

TEST_F(GuestVoteTest, LoggedInVotersAreNotTouched) {
  service->SetGuestVoteRules(10, true);
  AddUser(3, "alice", "爱丽丝");
  auto session = server->Sessions().Create("127.0.0.1");
  session->SetValue("UserID", "3");
  session->SetValue("Status", "Online");
  test::TBrowser a = Browser();
  a.Cookies["IDHTTPSESSIONID"] = session->Id();
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Ballot(a), "您的投票：张三");  // the poll takes a new ballot in place of the old
  EXPECT_EQ(Count("select count(*) from JoinUser where UserID=3"), 1);
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 0);
  EXPECT_EQ(a.Cookies.count("QuorinVoter"), 0u);
}

}  // namespace
}  // namespace quorin
