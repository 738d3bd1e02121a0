// Visitor accounts over HTTP: registration, login, ballots of logged-in
// voters, the profile, the vote history, the detail overlays, logging out
// and the guards around them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WebFixture.h"
#include "core/PasswordHash.h"
#include "data/UserAccounts.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using test::THttpReply;

// The profile fields as the site's script posts them (escape() encoding):
// 张三, 男, a birthday without leading zeros, the third face.
const std::string kProfile =
    "&Name=%u5F20%u4E09&Sex=%u7537&ID=110105&Unit=%u5E02%u573A%u90E8&Address=Road%201"
    "&EMail=zs@example.cn&Phone=13800000000&QQ=12345&Birthday=1990-2-3&Photo=2&Note=hi&IP=";

// Each test talks to a real server on a loopback port and checks the outcome twice where it
// matters: in the reply the browser gets, and by SQL in the vote database that the server works
// on.
class AccountTest : public test::WebFixture {
 protected:
  // A browser with the account forms.
  struct TBrowser : test::TBrowser {
    // Name and password go into the body as they are, so a caller must escape special characters
    // itself. On success the reply is the page to go to next, otherwise a number for the reason.
    std::string Register(const std::string& name, const std::string& password) {
      return Post("/UserRegister", "seed=1&Username=" + name + "&Password=" + password + kProfile);
    }
    std::string Login(const std::string& name, const std::string& password) {
      return Post("/AuthorizeUser", "seed=1&Username=" + name + "&Password=" + password);
    }
  };

  void SetUp() override {
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, false);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
    // Poll 9 needs a login and takes one ballot per voter, poll 10 needs a login and lets a voter
    // replace the ballot, and poll 11 is offline.
    AddPoll({.id = 9, .title = "实名", .type = 1});
    AddPoll({.id = 10, .title = "可重投", .type = 1, .canRepost = 1});
    AddPoll({.id = 11, .title = "offline", .active = 0});
    AddTarget(5, "张三", "Attachment/Target/5.jpg");
    AddTarget(6, "李四");
    // Poll 11 gets both targets too, so when a target's detail is refused there, the cause is the
    // poll being offline and not a missing link.
    for (int poll : {9, 10, 11})
      for (int t : {5, 6}) Link(poll, t);
    // The note holds markup on purpose: DetailOverlays expects it to reach the page unescaped.
    ASSERT_TRUE(votes->ExecSQL("update Target set Note='<b>技术部</b>' where TargetID=5"));
  }
  // The server works on the fixture's service and vote database, so it has to stop before they go
  // away.
  void TearDown() override { server.reset(); }

  // Sessions, the login guard and the registration limit all depend on the client's address.
  // Another loopback address therefore stands for another visitor on the same machine.
  TBrowser Browser(const char* from = "127.0.0.1") {
    TBrowser b;
    b.Port = port;
    b.From = from;
    return b;
  }
  // Gives 0 when no account has that name, which the tests of refused registrations rely on.
  int64_t UserIdOf(const std::string& name) {
    return votes->QueryInt64("select UserID from User where Username=?1", {name});
  }
  // A registered account, logged in.
  TBrowser LoggedIn(const std::string& name, const std::string& password = "pw123456") {
    // Registering also logs in, so no separate login is needed. Use it once per name, because a
    // second registration of a name is refused. The reply is Default.htm only because this new
    // browser has not been sent away from a login-only poll.
    TBrowser b = Browser();
    EXPECT_EQ(b.Register(name, password), "Default.htm");
    return b;
  }

  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(AccountTest, ARegisteredVoterVotesOnAnIdentityPoll) {
  TBrowser b = Browser();
  // The redirect does more than refuse: the guest's session remembers the poll, and the
  // registration below answers with that poll instead of Default.htm.
  const THttpReply first = b.Get("/Poll.htm?PollID=9");
  EXPECT_EQ(first.Header("Location"), "Login.htm");
  const std::string guestSession = b.Session();
  ASSERT_FALSE(guestSession.empty());

  // Registering logs the visitor in and sends it back to the poll, in a
  // new session: the old id is forgotten.
  EXPECT_EQ(b.Register("alice", "pw123456"), "Poll.htm?PollID=9");
  EXPECT_NE(b.Session(), guestSession);
  // The lookup uses the guest's own address, so a null result means that the id is gone and not
  // that the address did not match.
  EXPECT_EQ(server->Sessions().Find(guestSession, "127.0.0.1"), nullptr);
  const int64_t alice = UserIdOf("alice");
  ASSERT_GT(alice, 0);
  // In SQL, joining with a null gives null, so one field left unset would empty the whole string.
  // The form sent IP empty and the birthday as 1990-2-3; stored are the connection's address and
  // 1990-02-03.
  EXPECT_EQ(votes->QueryString("select Name||'|'||Sex||'|'||Unit||'|'||Photo||'|'||IP||'|'||"
                               "date(Birthday)||'|'||Permission from User where UserID=?1",
                               {alice}),
            "张三|男|市场部|2|127.0.0.1|1990-02-03|0");

  const THttpReply page = b.Get("/Poll.htm?PollID=9");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Text().find("<img src=\"online.gif\" align=\"absmiddle\" Border=\"0\"> alice "),
            std::string::npos);
  EXPECT_NE(page.Text().find("href=\"Logout\""), std::string::npos);

  // The field name carries the poll's number and the value the target's, so PollID-9=5 is a vote
  // for target 5 in poll 9.
  EXPECT_EQ(b.Post("/PostPoll", "seed=1&PollID=9&IP=&PollID-9=5"), "您的投票：张三");
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=9 and UserID=" +
                  std::to_string(alice) + " and TargetID=5"),
            1);
  // The poll takes one ballot per voter: the second names the first.
  EXPECT_EQ(b.Post("/PostPoll", "seed=1&PollID=9&IP=&PollID-9=6"),
            "<font color=green>您已投票：张三</font>");
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=9"), 1);
  // This one takes a new ballot in place of the old.
  EXPECT_EQ(b.Post("/PostPoll", "seed=1&PollID=10&IP=&PollID-10=5"), "您的投票：张三");
  EXPECT_EQ(b.Post("/PostPoll", "seed=1&PollID=10&IP=&PollID-10=6"), "您的投票：李四");
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=10"), 1);
  // Count returns the number the query selects, here the target of the only ballot left. 6 shows
  // that the second vote replaced the first.
  EXPECT_EQ(Count("select TargetID from JoinUser where PollID=10"), 6);

  // The statistics name the voter, linked to the voter's detail.
  const std::string stats = b.Post("/LoadPollStats", "seed=1&PollID=9");
  EXPECT_NE(
      stats.find("<a href=\"#\" onclick=\"GetUserDetail(" + std::to_string(alice) + ")\">张三</a>"),
      std::string::npos)
      << stats;
}

// A guest sent from a login-only poll is told why, and where to register,
// inside the login form; a registration form marks what it needs and leaves
// the gender to the visitor.
TEST_F(AccountTest, TheLoginPageSaysWhyAndLinksTheRegistration) {
  const std::string why = "这个投票只接受登录用户投票，请先登录。";
  const std::string link = "没有账号？请先<a href=\"Register.htm\">注册</a>。";
  TBrowser plain = Browser();
  const std::string page = plain.Get("/Login.htm").Text();
  EXPECT_EQ(page.find(why), std::string::npos);
  EXPECT_GT(page.find(link), page.find("<form"));
  // A missing link would give npos, the largest value, and pass the comparison above, but it fails
  // this one. Together they prove that the link is present and inside the form.
  EXPECT_LT(page.find(link), page.find("</form>"));

  TBrowser sent = Browser();
  EXPECT_EQ(sent.Get("/Poll.htm?PollID=9").Header("Location"), "Login.htm");
  const std::string told = sent.Get("/Login.htm").Text();
  EXPECT_GT(told.find(why), told.find("<form"));
  EXPECT_NE(told.find(link), std::string::npos);

  // The switch acts on the running server. Both browsers are asked, since the page that gives the
  // reason and the plain one must each drop the link.
  service->SetAllowRegister(false);
  EXPECT_EQ(sent.Get("/Login.htm").Text().find("Register.htm\">注册"), std::string::npos);
  EXPECT_EQ(plain.Get("/Login.htm").Text().find("<a href=\"Register.htm\">"), std::string::npos);
  // Registration must be on again for the next step, because Register.htm otherwise redirects to
  // the login.
  service->SetAllowRegister(true);

  const std::string form = plain.Get("/Register.htm").Text();
  EXPECT_EQ(test::Occurrences(form, " checked"), 1u);  // the face only
  EXPECT_NE(form.find("value=\"0\" checked"), std::string::npos);
  EXPECT_EQ(test::Occurrences(form, " required "), 3u);
}

TEST_F(AccountTest, ThePasswordLeavesNoTrace) {
  LoggedIn("alice", "Secret-42");
  const std::string stored = votes->QueryString("select Password from User where Username='alice'");
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("Secret-42"), std::string::npos);
  EXPECT_TRUE(TPasswordHash::Verify(stored, "Secret-42"));
  // Another registration with the same password gets another salt.
  LoggedIn("bob", "Secret-42");
  EXPECT_NE(votes->QueryString("select Password from User where Username='bob'"), stored);
  for (const std::string& line : log.Messages())
    EXPECT_EQ(line.find("Secret-42"), std::string::npos) << line;
}

TEST_F(AccountTest, LoginReplies) {
  LoggedIn("alice");
  LoggedIn("carol");
  // Carol is disabled after registering and logs in below with her right password, so the 206 can
  // only come from the disabled account.
  ASSERT_TRUE(SetAccountDisabled(*votes, UserIdOf("carol"), true));
  // The number tells the reason: 201 for a name without an account, 202 for a wrong password, 206
  // for a disabled account, and 204 for the rows with a space, a Chinese character, an angle
  // bracket or an empty password.
  struct TCase {
    std::string name, password, reply;
  } cases[] = {
      {"nobody", "pw123456", "201"},
      {"alice", "wrong", "202"},
      {"a%20b", "pw123456", "204"},
      {"alice", "pw%u4E2D", "204"},
      {"%3Cb%3E", "pw123456", "204"},
      {"carol", "pw123456", "206"},
      {"ALICE", "pw123456", "Default.htm"},  // user names ignore letter case
      {"Guest", "", "204"},
  };
  for (const TCase& c : cases) {
    TBrowser b = Browser();
    EXPECT_EQ(b.Login(c.name, c.password), c.reply) << c.name << " / " << c.password;
    // A session cookie may appear only after a successful login; a refused one must leave the
    // browser without any.
    EXPECT_EQ(b.Session().empty(), c.reply != "Default.htm") << c.name;
  }
}

TEST_F(AccountTest, RegistrationReplies) {
  LoggedIn("alice");
  const std::string tooLong(41, 'x');
  // 101 means the name is taken, whatever its letter case. 103 is for a user name or password that
  // is not acceptable, such as a name of 21 letters. 102 is for the other fields: 2015 was no leap
  // year, so 29 February is refused.
  struct TCase {
    std::string body, reply;
  } cases[] = {
      // The first of two fields of one name counts: these go before the
      // rest of the form.
      {"Username=Alice&Password=pw1", "101"},
      {"Username=a%3Cb&Password=pw1", "103"},
      {"Username=dave&Password=pw%201", "103"},
      {"Username=" + std::string(21, 'd') + "&Password=pw1", "103"},
      {"Username=dave&Password=pw1&Unit=" + tooLong, "102"},
      {"Username=dave&Password=pw1&Birthday=2015-2-29", "102"},
      {"Username=dave&Password=pw1&Photo=9", "102"},
      {"Username=dave&Password=pw1&Note=a%01b", "102"},
  };
  for (const TCase& c : cases) {
    TBrowser b = Browser();
    EXPECT_EQ(b.Post("/UserRegister", "seed=1&" + c.body + kProfile), c.reply) << c.body;
  }
  // Counted after all eight refusals, so none of them left a row behind.
  EXPECT_EQ(Count("select count(*) from User"), 2);  // the guest and alice

  // Registration switched off: refused, the page leads to the login, and
  // the guests' navigation has no registration link.
  TBrowser b = Browser();
  EXPECT_NE(b.Get("/Login.htm").Text().find("Register.gif"), std::string::npos);
  service->SetAllowRegister(false);
  // Every field is valid here, so this 102 comes from the switch alone.
  EXPECT_EQ(b.Register("erin", "pw1"), "102");
  EXPECT_EQ(b.Get("/Register.htm").Header("Location"), "Login.htm");
  EXPECT_EQ(b.Get("/Login.htm").Text().find("Register.gif"), std::string::npos);
  EXPECT_EQ(UserIdOf("erin"), 0);
}

TEST_F(AccountTest, ProfileUpdateAndProfilePage) {
  TBrowser guest = Browser();
  EXPECT_EQ(guest.Get("/UserInfo.htm").Header("Location"), "Login.htm");
  EXPECT_EQ(guest.Post("/UserInfo", "seed=1&Password=x" + kProfile), "203");

  TBrowser b = LoggedIn("alice");
  std::string page = b.Get("/UserInfo.htm").Text();
  EXPECT_NE(page.find("<b>alice</b>"), std::string::npos);
  EXPECT_NE(page.find("value=\"张三\""), std::string::npos);
  // The database holds 1990-02-03; the form shows the date without the leading zeros.
  EXPECT_NE(page.find("value=\"1990-2-3\""), std::string::npos);
  EXPECT_NE(page.find("value=\"男\" checked>"), std::string::npos);
  EXPECT_NE(page.find("value=\"2\" checked>"), std::string::npos);

  // 302 is for an unacceptable new password, here one with a space, and 301 for a bad profile
  // field. Neither request sends the current password, yet neither gets 303, so the fields are
  // checked before it.
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&Password=new%20pw" + kProfile), "302");
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&Unit=" + std::string(41, 'u') + "&Password=pw2" + kProfile),
            "301");
  // A new password needs the current one.
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&Password=pw2" + kProfile), "303");
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&OldPassword=wrong&Password=pw2" + kProfile), "303");
  // The changed fields stand before kProfile because the first of two equal names counts. That
  // holds for the empty birthday as well, which clears the date instead of falling back to
  // 1990-2-3.
  EXPECT_EQ(b.Post("/UserInfo",
                   "seed=1&Name=%3Cb%3E%22Li%22&Sex=%u5973&Photo=0&Birthday=&Note=a%0D%0Ab"
                   "&OldPassword=pw123456&Password=pw2" +
                       kProfile),
            "0");
  page = b.Get("/UserInfo.htm").Text();
  EXPECT_NE(page.find("value=\"&lt;b&gt;&quot;Li&quot;\""), std::string::npos);
  // The quote belongs to the search text, because the page rightly contains a bold tag around the
  // user name.
  EXPECT_EQ(page.find("<b>\"Li\""), std::string::npos);
  EXPECT_NE(page.find("value=\"女\" checked>"), std::string::npos);
  EXPECT_NE(page.find("value=\"0\" checked>"), std::string::npos);
  EXPECT_NE(page.find("value=\"\"> 格式"), std::string::npos);  // no birthday
  EXPECT_NE(page.find(">a\r\nb</textarea>"), std::string::npos);
  // A cleared birthday is stored as null and not as an empty string.
  EXPECT_EQ(Count("select count(*) from User where Birthday is null and Username='alice'"), 1);

  // The new password is the one that logs in.
  EXPECT_EQ(Browser().Login("alice", "pw123456"), "202");
  EXPECT_EQ(Browser().Login("alice", "pw2"), "Default.htm");
}

TEST_F(AccountTest, AProfileChangeKeepsWhatItDoesNotSendAndANewPasswordEndsOtherSessions) {
  TBrowser b = LoggedIn("alice");
  TBrowser other = Browser();
  EXPECT_EQ(other.Login("alice", "pw123456"), "Default.htm");
  // Only the unit is sent: every other field stays, and so does the password.
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&Unit=Lab"), "0");
  const auto kept = ReadProfile(*votes, UserIdOf("alice"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Unit, "Lab");
  EXPECT_EQ(kept->Name, "张三");
  EXPECT_EQ(kept->Birthday, "1990-02-03");
  EXPECT_EQ(kept->Photo, "2");
  EXPECT_EQ(other.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1").find("203"),
            std::string::npos);  // a profile change alone ends nobody's session
  EXPECT_EQ(Browser().Login("alice", "pw123456"), "Default.htm");

  // A new password: the other browser is logged out, this one goes on.
  EXPECT_EQ(b.Post("/UserInfo", "seed=1&OldPassword=pw123456&Password=pw3"), "0");
  // Both browsers were logged in as alice from the same address, so what separates them is the
  // session: the one that changed the password stays and the other gets 203, the reply to a guest.
  EXPECT_EQ(other.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1"), "203");
  EXPECT_NE(b.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1"), "203");
  EXPECT_EQ(Browser().Login("alice", "pw3"), "Default.htm");
}

TEST_F(AccountTest, AProfileTemplateKeptFromBeforeGetsTheCurrentPasswordField) {
  const std::string seed = misc->GetString(
      "select Content from WebPage where TemplateName='Default' and Filename='UserInfo.htm'");
  const size_t row = seed.find(
      "  <tr><td class=\"RegLabel\" bgcolor=\"#F7FFFF\"><font "
      "color=\"#336699\"><b>当前密码</b>");
  ASSERT_NE(row, std::string::npos);
  // Cuts out the whole table row. The 6 covers the five characters of the closing tag and the one
  // character after it, so the rest of the template stays as it was.
  const std::string old = seed.substr(0, row) + seed.substr(seed.find("</tr>", row) + 6);
  ASSERT_TRUE(misc->ExecSQL("update WebPage set Content=?1 where Filename='UserInfo.htm'", {old}));
  // The template was changed directly in the database, so the service has to read it again before
  // the page can show the change.
  service->ReloadTemplates();
  TBrowser b = LoggedIn("alice");
  const std::string page = b.Get("/UserInfo.htm").Text();
  EXPECT_EQ(test::Occurrences(page, "id=\"OldPassword\""), 1u);
  // The order means something only because the count above proves that the field is there; a
  // missing one would give npos and pass.
  EXPECT_LT(page.find("id=\"AgainPassword\""), page.find("id=\"OldPassword\""));
}

TEST_F(AccountTest, GuessesFromOneAddressDoNotLockTheOwnerOutElsewhere) {
  LoggedIn("alice");
  TBrowser attacker = Browser("127.0.0.2");
  // The free failures are each checked and answered 202. After them the reply is 205 even for the
  // right password, so the reply no longer tells whether a guess was right.
  for (int i = 0; i < THttpServerVote::FreeLoginFailuresPerName; ++i)
    EXPECT_EQ(attacker.Login("alice", "guess" + std::to_string(i)), "202");
  EXPECT_EQ(attacker.Login("alice", "guess"), "205");
  EXPECT_EQ(attacker.Login("alice", "pw123456"), "205");  // it waits, right or wrong
  // The failures are counted for the name and the address together, so the owner at a third
  // address does not have to wait.
  EXPECT_EQ(Browser("127.0.0.3").Login("alice", "pw123456"), "Default.htm");
}

TEST_F(AccountTest, AGenuineLoginSucceedsDuringALoginFloodFromEightAddresses) {
  LoggedIn("alice");
  // A slow build hashes slowly: the visitor's wait is long enough for any.
  server->PasswordSlots().SetMaxWait(std::chrono::seconds(120));
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  // Eight addresses with five threads each make 40 clients. Each thread copies a and c, since the
  // loops move on while it runs, and shares only the atomic stop and refused.
  for (int a = 0; a < 8; ++a)
    for (int c = 0; c < 5; ++c)
      flood.emplace_back([&, a, c] {
        const std::string from = "127.0.1." + std::to_string(a + 1);
        // The names, such as n2x7, never repeat within one address, so the count of failures per
        // name is not what answers 205 here.
        TBrowser b = Browser(from.c_str());
        for (int i = 0; !stop; ++i)  // unknown names: a full password check each
          if (b.Login("n" + std::to_string(c) + "x" + std::to_string(i), "guess") == "205")
            ++refused;
      });
  // Full: the crowds are turned away beyond their share.
  while (refused < 8) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The flood is still running during these three logins, as stop is set only afterwards.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Browser("127.0.0.9").Login("alice", "pw123456"), "Default.htm");
  stop = true;
  // The threads loop until stop is set, so joining them any earlier would wait for ever.
  for (std::thread& t : flood) t.join();
}

TEST_F(AccountTest, RegistrationsPerAddressAreLimited) {
  server->SetRegistrationsPerHour(3);
  for (int i = 0; i < 3; ++i) {
    // Each registration comes from a new browser without cookies, so the limit cannot be tied to a
    // session, only to the address.
    TBrowser b = Browser("127.0.0.5");
    EXPECT_EQ(b.Register("school" + std::to_string(i), "pw123456"), "Default.htm") << i;
  }
  TBrowser fourth = Browser("127.0.0.5");
  EXPECT_EQ(fourth.Register("school3", "pw123456"), "104");
  EXPECT_EQ(UserIdOf("school3"), 0);
  EXPECT_EQ(Browser("127.0.0.6").Register("home", "pw123456"), "Default.htm");
}

TEST_F(AccountTest, StateChangingPostsFromAnotherSiteAreRefused) {
  LoggedIn("alice");
  struct TCase {
    std::string headers;
    bool refused;
  } cases[] = {
      {"Origin: http://evil.example\r\n", true},
      {"Origin: null\r\n", true},
      {"Referer: http://evil.example/page.htm\r\n", true},
      {"Origin: http://a\r\n", false},   // the site itself (its Host is "a")
      {"Origin: https://a\r\n", false},  // behind a proxy that ends TLS
      {"Referer: http://a/Poll.htm?PollID=9\r\n", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    TBrowser b = Browser();
    b.ExtraHeaders = c.headers;
    const THttpReply login =
        b.Send("POST", "/AuthorizeUser", "seed=1&Username=alice&Password=pw123456");
    // A foreign request is refused with status 403 before any login reply. A request that names no
    // origin at all is let through.
    EXPECT_EQ(login.Status, c.refused ? 403 : 200) << c.headers;
    EXPECT_EQ(b.Session().empty(), c.refused) << c.headers;
    const THttpReply registration =
        b.Send("POST", "/UserRegister",
               "seed=1&Username=x" + std::to_string(c.refused) + std::to_string(c.headers.size()) +
                   "&Password=pw1" + kProfile);
    EXPECT_EQ(registration.Status, c.refused ? 403 : 200) << c.headers;
  }
  // Logging out is the frame's link: another site's link or picture does not.
  TBrowser b = Browser();
  ASSERT_EQ(b.Login("alice", "pw123456"), "Default.htm");
  b.ExtraHeaders = "Referer: http://evil.example/\r\n";
  // The redirect looks the same whether or not the session ended, so the request for the profile
  // page below is what tells the two apart.
  EXPECT_EQ(b.Get("/Logout").Header("Location"), "Default.htm");
  b.ExtraHeaders.clear();
  EXPECT_EQ(b.Get("/UserInfo.htm").Status, 200);  // still logged in
  b.ExtraHeaders = "Referer: http://a/Default.htm\r\n";
  b.Get("/Logout");
  EXPECT_EQ(b.Get("/UserInfo.htm").Header("Location"), "Login.htm");
}

TEST_F(AccountTest, VoteHistoryIsPaged) {
  TBrowser guest = Browser();
  EXPECT_EQ(guest.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1"), "203");
  EXPECT_EQ(guest.Get("/UserVoteInfo.htm").Header("Location"), "Login.htm");

  TBrowser b = LoggedIn("alice");
  EXPECT_NE(b.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1").find("您还没有投过票。"),
            std::string::npos);
  const int alice = static_cast<int>(UserIdOf("alice"));
  // The 31 ballots have rising times, so poll 130 is the newest. With 30 rows to a page, newest
  // first, page 1 holds polls 130 to 101 and page 2 only poll 100.
  for (int poll = 100; poll < 131; ++poll) {
    AddPoll({.id = poll, .title = "P" + std::to_string(poll)});
    Link(poll, 5);
    Vote(poll, 5, alice, "10.0.0.1", test::kSep9 + poll);
  }
  EXPECT_EQ(b.Get("/UserVoteInfo.htm").Status, 200);
  const std::string first = b.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1");
  EXPECT_EQ(test::Occurrences(first, "<tr><td style=\"text-align:left\">"), 30u);
  EXPECT_NE(first.find(">P130</a></td><td style=\"text-align:left\">张三</td>"), std::string::npos);
  EXPECT_EQ(first.find(">P100<"), std::string::npos);
  EXPECT_NE(first.find("onclick=\"GetUserPollInfo(2);\""), std::string::npos);
  const std::string second = b.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=2");
  EXPECT_EQ(test::Occurrences(second, "<tr><td style=\"text-align:left\">"), 1u);
  EXPECT_NE(second.find(">P100<"), std::string::npos);
  // Another voter's history is not this one's.
  EXPECT_NE(LoggedIn("bob")
                .Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1")
                .find("您还没有投过票。"),
            std::string::npos);
}

TEST_F(AccountTest, DetailOverlays) {
  LoggedIn("alice");
  const std::string alice = std::to_string(UserIdOf("alice"));
  TBrowser guest = Browser();
  EXPECT_EQ(guest.Post("/Get_Target_ID", "seed=1&PollID=9&TargetID=5"), "203");
  EXPECT_EQ(guest.Post("/Get_User_ID", "seed=1&UserID=" + alice), "203");

  TBrowser b = LoggedIn("bob");
  const std::string target = b.Post("/Get_Target_ID", "seed=1&PollID=9&TargetID=5");
  EXPECT_NE(target.find("src=\"Attachment/Target/5.jpg\""), std::string::npos) << target;
  EXPECT_NE(target.find("<b>张三</b><br><b>技术部</b>"), std::string::npos) << target;
  // Only a target of that poll, and only of an online poll.
  EXPECT_EQ(b.Post("/Get_Target_ID", "seed=1&PollID=11&TargetID=5"), "");
  // Target 77 does not exist. The answer is an empty text and not 203, because the visitor is
  // logged in.
  EXPECT_EQ(b.Post("/Get_Target_ID", "seed=1&PollID=9&TargetID=77"), "");

  const std::string user = b.Post("/Get_User_ID", "seed=1&UserID=" + alice);
  EXPECT_NE(user.find("<b>张三</b><br>性别：男<br>单位：市场部"), std::string::npos) << user;
  EXPECT_NE(user.find("face-2.gif"), std::string::npos);
  // All but the last are values from kProfile that alice's account really holds, so their absence
  // means they are withheld from bob. The last is part of the name that starts a stored password
  // hash.
  for (const char* secret : {"110105", "13800000000", "zs@example.cn", "Road", "12345", "argon"})
    EXPECT_EQ(user.find(secret), std::string::npos) << secret;
  EXPECT_EQ(b.Post("/Get_User_ID", "seed=1&UserID=0"), "");
}

TEST_F(AccountTest, ASessionBelongsToItsAddressAndEndsAtLogout) {
  TBrowser b = LoggedIn("alice");
  TBrowser thief = Browser("127.0.0.2");
  // The second browser has the same cookies and differs only in its address, so the session id
  // alone must not be enough.
  thief.Cookies = b.Cookies;
  EXPECT_EQ(thief.Post("/Get_User_ID", "seed=1&UserID=1"), "203");
  EXPECT_EQ(thief.Get("/UserInfo.htm").Header("Location"), "Login.htm");

  EXPECT_EQ(b.Get("/UserInfo.htm").Status, 200);
  // The id is kept before logging out, so that the store can be asked for exactly this session
  // afterwards.
  const std::string session = b.Session();
  EXPECT_EQ(b.Get("/Logout").Header("Location"), "Default.htm");
  EXPECT_EQ(server->Sessions().Find(session, "127.0.0.1"), nullptr);
  EXPECT_EQ(b.Get("/UserInfo.htm").Header("Location"), "Login.htm");

  // The administrator disabling an account ends its sessions.
  TBrowser c = LoggedIn("carol");
  // Called directly on the server, without disabling the account, so the 203 below comes from the
  // ended session alone.
  server->EndSessionsOf(UserIdOf("carol"));
  EXPECT_EQ(c.Post("/Get_UserPollInfo_PageIndex", "seed=1&PageIndex=1"), "203");
}

TEST_F(AccountTest, RepeatedFailuresForOneNameAreSlowedDown) {
  LoggedIn("alice");
  LoggedIn("bob");
  TBrowser b = Browser();
  for (int i = 0; i < THttpServerVote::FreeLoginFailuresPerName; ++i)
    EXPECT_EQ(b.Login("alice", "guess" + std::to_string(i)), "202");
  // Even the right password waits now; other names do not.
  EXPECT_EQ(b.Login("ALICE", "pw123456"), "205");
  EXPECT_EQ(b.Login("bob", "pw123456"), "Default.htm");
}

}  // namespace
}  // namespace quorin
