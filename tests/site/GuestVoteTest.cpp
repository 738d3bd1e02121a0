// The guest-vote guard over HTTP: off by default; on, a second anonymous
// ballot within the interval is refused by the browser's claim cookie and,
// when asked, by the address; ballots of logged-in voters are not touched.
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "data/SharedSessions.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

class GuestVoteTest : public test::WebFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();  // the guard's tables, as at start-up
    port = test::FreePort();
    Start();
    AddPoll({.id = 7, .title = "photo contest", .canRepost = 1});
    AddTarget(5, "张三");
    Link(7, 5);
  }
  void TearDown() override { server.reset(); }
  // A new engine and host, as after a restart of the program; the engine's
  // clock is the test's.
  void Start(int interval = 0, bool byAddress = false) {
    server.reset();
    service = std::make_unique<TWebService>(*votes, *misc, web, "Default", TSiteOptions{},
                                            [this] { return JulianToDateTime(now); });
    service->SetGuestVoteRules(interval, byAddress);
    server = std::make_unique<THttpServerVote>(*service, *votes, false);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
  }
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
  EXPECT_NE(first.SetCookies[0].find("; Max-Age=600; path=/; HttpOnly"), std::string::npos);
  const std::string claim = a.Cookies.at("QuorinVote7");
  EXPECT_EQ(Ballot(a), "您已投票，请在10分钟后再投。");
  EXPECT_EQ(Votes(), 1);
  EXPECT_EQ(a.Cookies.at("QuorinVote7"), claim);  // kept, not renewed

  // Another browser at the same address is another voter; a claim made up,
  // moved to another poll or with its time changed is not one of ours.
  test::TBrowser b = Browser();
  const std::string time = claim.substr(0, claim.find('.'));
  for (const std::string& forged :
       {std::string("forged"), std::to_string(std::stoll(time) - 3600) + claim.substr(time.size()),
        time + "." + std::string(32, '0')}) {
    b.Cookies["QuorinVote7"] = forged;
    EXPECT_EQ(Ballot(b), "您的投票：张三") << forged;
  }
  AddPoll({.id = 8, .title = "second contest", .canRepost = 1});
  Link(8, 5);
  b.Cookies["QuorinVote8"] = claim;
  EXPECT_EQ(b.Post("/PostPoll", "seed=1&PollID=8&IP=&PollID-8=5"), "您的投票：张三");
  EXPECT_EQ(Votes(), 5);

  // The claim holds across a restart (the guard's key is kept in the vote
  // database); after the interval the browser votes again.
  Start(10);
  now += 6.0 / 1440;
  EXPECT_EQ(Ballot(a), "您已投票，请在4分钟后再投。");
  now += 4.0 / 1440;
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_NE(a.Cookies.at("QuorinVote7"), claim);  // the new ballot's claim
  EXPECT_EQ(Votes(), 6);
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 0);  // the browser keeps its claims
}

TEST_F(GuestVoteTest, ABallotThatWasNotRecordedDoesNotCount) {
  service->SetGuestVoteRules(10, true);
  test::TBrowser a = Browser();
  EXPECT_EQ(a.Post("/PostPoll", "seed=1&PollID=7&IP=&PollID-7=x"), "");  // undone
  EXPECT_EQ(a.Cookies.count("QuorinVote7"), 0u);
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 0);
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Votes(), 1);
  // The address's claim is stored with the ballot, and survives a restart.
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 1);
  Start(10, true);
  EXPECT_EQ(Browser().Post("/PostPoll", "seed=1&PollID=7&IP=&PollID-7=5"),
            "您已投票，请在10分钟后再投。");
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
  if (votes->SharedByServers()) {  // the login as every server of the database knows it
    ASSERT_TRUE(SaveSession(*votes, {session->Id(), "127.0.0.1", 3, "alice", test::kSep9 + 1e6}));
  }
  test::TBrowser a = Browser();
  a.Cookies["IDHTTPSESSIONID"] = session->Id();
  EXPECT_EQ(Ballot(a), "您的投票：张三");
  EXPECT_EQ(Ballot(a), "您的投票：张三");  // the poll takes a new ballot in place of the old
  EXPECT_EQ(Count("select count(*) from JoinUser where UserID=3"), 1);
  EXPECT_EQ(Count("select count(*) from QuorinGuestVote"), 0);
  EXPECT_EQ(a.Cookies.count("QuorinVote7"), 0u);
}

}  // namespace
}  // namespace quorin
