// The voting site served for real on a loopback port.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <thread>

#include "WebFixture.h"
#include "core/DateTime.h"
#include "core/Text.h"
#include "http/HttpClient.h"
#include "http/RequestReader.h"
#include "site/ClientScript.h"
#include "site/HttpServerVote.h"
#include "site/VoteWriter.h"

namespace quorin {
namespace {

using test::Get;
using test::Post;
using test::THttpReply;

// Each test talks over loopback to a live server built on the WebFixture's service and votes. A
// test checks the reply a client receives, then often asks the database what was really stored.
// The database starts without polls; tests that need some call OnlinePolls.
class HttpServerVoteTest : public test::WebFixture {
 protected:
  void SetUp() override {
    // The picture lies in the template folder and the style sheet in the web root, yet the tests
    // ask for both by a bare name at the top level, so both places must be searched.
    test::WriteFile(web / "Template" / "Default" / "Home.gif", "GIF89a");
    test::WriteFile(web / "style.css", "body{}");
    // Lies outside the web folder. Its text is the word TraversalFindsNothing looks for in
    // replies, so changing it here without changing it there would empty that check.
    test::WriteFile(dir.Path() / "Config.ini", "secret");
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, true);
    // The last argument is the session timeout in milliseconds: 60 * 60000 is 3,600,000, one hour,
    // long enough that no session runs out during a test. A value of 0 turns sessions off, as
    // BindingChangesWaitForTheNextStart uses.
    server->SetBinding("", port, 60 * 60000);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a port
    // where nothing listens.
    ASSERT_TRUE(server->StartServer());
  }
  // Destroys the server while the fixture's service and votes, on which it was built, still exist.
  void TearDown() override { server.reset(); }
  // Poll 7 is open to guests and allows two choices, poll 8 is off line, and poll 9 needs a login.
  // Targets 5 and 6 stand in both 7 and 9, so a different answer for the same target comes from
  // the poll and not from the target.
  void OnlinePolls() {
    AddPoll({.id = 7, .title = "七", .allowVotes = 2});
    AddPoll({.id = 8, .title = "offline", .active = 0});
    AddPoll({.id = 9, .title = "login", .type = 1});
    AddTarget(5, "张三");
    AddTarget(6, "李四");
    for (int t : {5, 6}) {
      Link(7, t);
      Link(9, t);
    }
  }
  // The site sends its not-found page with status 200, so the status cannot tell a missing page
  // from a found one; the text has to be searched.
  bool NotFound(const THttpReply& r) {
    return r.Status == 200 && r.Text().find("HTTP 404 - 未找到文件") != std::string::npos;
  }

  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(HttpServerVoteTest, HomeAddressesRedirectOrServeTheHomePage) {
  // Nothing is in the database yet, so there is no home page to show and these addresses lead to
  // About.htm. The odd capitals check that the path is matched without regard to case.
  for (const char* path : {"/", "/Default.HTM", "/home.html"}) {
    THttpReply r = Get(port, path);
    EXPECT_EQ(r.Status, 302) << path;
    EXPECT_EQ(r.Header("Location"), "About.htm") << path;
    EXPECT_EQ(r.Header("Server"), "Halvorn Quorin Server");
    EXPECT_EQ(r.Header("Content-Length"), "0");
  }
  OnlinePolls();
  // The same address now gives a page without a restart: whether to redirect is decided when the
  // request comes in, not when the server starts.
  THttpReply home = Get(port, "/");
  EXPECT_EQ(home.Status, 200);
  EXPECT_EQ(home.Header("Content-Type"), "text/html;charset=GB2312");
  EXPECT_NE(home.Text().find("<title>Varneq投票在线 - 首页</title>"), std::string::npos);
  EXPECT_NE(
      home.Text().find("<img src=\"offline.gif\" align=\"absmiddle\" Border=\"0\"> 2016年9月9日"),
      std::string::npos);
  // Text() is compared with UTF-8 literals throughout, so it cannot show how the page was encoded
  // on the wire. The raw body can.
  EXPECT_NE(home.Body.find("\xCA\xD7\xD2\xB3"), std::string::npos);  // 首页 in GB18030
  // A poll page asked for without a PollID falls back to the home page, with the same text.
  THttpReply noId = Get(port, "/poll.htm");
  EXPECT_EQ(noId.Status, 200);
  EXPECT_EQ(noId.Text(), home.Text());
}

TEST_F(HttpServerVoteTest, FragmentsAndStatusTexts) {
  OnlinePolls();
  // Each row posts one form and expects exactly this body. The fragments report trouble in the
  // body while the HTTP status stays 200, because the page's script reads the text. Poll 99 does
  // not exist and is answered just like poll 8, which is off line.
  struct Case {
    std::string path, body, expect;
  } cases[] = {
      {"/LoadPoll", "seed=1&PollID=0", "203"},
      {"/LoadPollStats", "seed=1&PollID=-1", "803"},
      {"/PostPoll", "seed=1&PollID=8&IP=&PollID-8=5", "804"},
      {"/PostPoll", "seed=1&PollID=99", "804"},
      // A guest sees a candidate of an anonymous poll, not of a login-only one.
      {"/Get_Target_ID", "seed=1&PollID=9&TargetID=5", "203"},
      {"/Get_Target_ID", "seed=1&PollID=7&TargetID=7", ""},
      {"/Get_User_ID", "seed=1&UserID=1", "203"},
      {"/Get_Polls_PageIndex", "seed=1&PageIndex=0", ""},
      {"/Get_Polls_PageIndex", "seed=1&PageIndex=x", ""},
  };
  for (const auto& c : cases) {
    THttpReply r = Post(port, c.path, c.body);
    EXPECT_EQ(r.Status, 200) << c.path;
    EXPECT_EQ(r.Text(), c.expect) << c.path << " " << c.body;
  }
  // The same target that gave 203 through poll 9 is shown through poll 7.
  EXPECT_NE(Post(port, "/Get_Target_ID", "seed=1&PollID=7&TargetID=5").Text().find("<b>张三</b>"),
            std::string::npos);
  EXPECT_NE(Post(port, "/Get_Polls_PageIndex", "seed=1&PageIndex=1").Text().find("PollID=7>七</a>"),
            std::string::npos);
  // Empty list and sort types are accepted and still give a ballot, unlike an unusable PollID.
  EXPECT_NE(Post(port, "/LoadPoll", "seed=1&PollID=7&TargetListType=&TargetSortType=")
                .Text()
                .find("name=\"PollID-7\""),
            std::string::npos);
  EXPECT_NE(Post(port, "/LoadPollStats", "seed=1&PollID=7").Text().find("<!--startprint-->"),
            std::string::npos);
  EXPECT_NE(Get(port, "/PollStats.htm?PollID=7").Text().find("【统计报表】七"), std::string::npos);
  EXPECT_NE(Get(port, "/About.htm").Text().find("Varneq软件"), std::string::npos);
}

TEST_F(HttpServerVoteTest, VotesAreRecordedWithTheRealAddress) {
  OnlinePolls();
  THttpReply r = Post(port, "/PostPoll", "seed=0.3&PollID=7&IP=6.6.6.6&PollID-7=5&PollID-7=6");
  EXPECT_EQ(r.Text(), "您的投票：张三李四");
  // One ballot makes one row per chosen target, so two choices give the address twice. It is the
  // address of the connection; the IP field of the form is not stored.
  EXPECT_EQ(votes->QueryString("select group_concat(IP) from JoinUser"), "127.0.0.1,127.0.0.1");
  // The script's escape() encoding of a value.
  EXPECT_EQ(Post(port, "/PostPoll", "seed=1&PollID=%37&PollID-7=%35").Text(), "您的投票：张三");
}

TEST_F(HttpServerVoteTest, OnlyAPostedFormVotes) {
  OnlinePolls();
  // What a picture or a link on another site would send.
  for (const char* method : {"GET", "HEAD"}) {
    // Sent raw to control the method. The address holds a complete ballot, so if the handler read
    // its fields from there, a row would show up in the count below.
    const THttpReply r = test::SendRaw(
        port, std::string(method) + " /PostPoll?PollID=7&PollID-7=5 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(r.Status, 200) << method;
    EXPECT_EQ(r.Body, "") << method;
  }
  // A POST whose ballot is in the address, not in its form.
  EXPECT_EQ(Post(port, "/PostPoll?PollID=7&PollID-7=5", "").Text(), "804");
  // The form names the poll but no candidate, while the address names candidate 6. The reply is
  // not looked at here; the count further down shows that the two were not joined into a ballot.
  Post(port, "/PostPoll?PollID-7=6", "seed=1&PollID=7&IP=");
  // A form on another site's page.
  const THttpReply foreign =
      Post(port, "/PostPoll", "seed=1&PollID=7&IP=&PollID-7=5", "Origin: http://evil.example\r\n");
  // The form itself is a valid ballot for poll 7. The foreign Origin alone is the reason for the
  // refusal.
  EXPECT_EQ(foreign.Status, 403);
  EXPECT_EQ(foreign.Body, "");
  // Covers every attempt above at once, so it has to come before the last post. That one names the
  // server's own host as its Origin and is counted, which shows that a mere Origin header does no
  // harm.
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
  EXPECT_EQ(
      Post(port, "/PostPoll", "seed=1&PollID=7&IP=&PollID-7=5", "Origin: http://127.0.0.1\r\n")
          .Text(),
      "您的投票：张三");
}

TEST_F(HttpServerVoteTest, OfflinePollIsRefusedWithoutTakingTheLock) {
  OnlinePolls();
  // The test holds the engine's lock for the whole exchange. A handler that wanted it for an
  // off-line poll would wait for this thread.
  votes->Lock();
  // The request needs a thread of its own, as this one must keep the lock and watch the time.
  auto reply = std::async(std::launch::async,
                          [&] { return Post(port, "/PostPoll", "PollID=8&PollID-8=5"); });
  // The limit turns a handler stuck on the lock into a failed test instead of an endless wait.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reply.get().Text(), "804");
  votes->Unlock();
}

TEST_F(HttpServerVoteTest, IdentityPollSendsVisitorsToTheLoginPage) {
  OnlinePolls();
  // Looking at the poll and voting in it are both sent to the login page. Neither request carries
  // a cookie.
  for (const THttpReply& r :
       {Get(port, "/Poll.htm?PollID=9"), Post(port, "/PostPoll", "PollID=9&PollID-9=5")}) {
    EXPECT_EQ(r.Status, 302);
    EXPECT_EQ(r.Header("Location"), "Login.htm");
    const std::string cookie = r.Header("Set-Cookie");
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(cookie.rfind("IDHTTPSESSIONID=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("path=/"), std::string::npos) << cookie;
    // A 128-bit id: 32 hex digits between the name and the first ';'.
    const size_t end = cookie.find(';');
    ASSERT_NE(end, std::string::npos) << cookie;
    // The name with its equals sign is 16 characters long, so the id starts at position 16 and
    // runs up to the semicolon.
    const std::string id = cookie.substr(16, end - 16);
    EXPECT_EQ(id.size(), 32u) << cookie;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << cookie;
  }
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
  // Two requests without a cookie make two sessions, since nothing ties the second one to the
  // first.
  EXPECT_EQ(server->Sessions().Count(), 2u);
}

TEST_F(HttpServerVoteTest, AVisitorsOwnSessionIsUsedAgain) {
  OnlinePolls();
  const THttpReply first = Get(port, "/Poll.htm?PollID=9");
  const std::string cookie = first.Header("Set-Cookie");
  // Skips the 16 characters of "IDHTTPSESSIONID=" and takes the 32 hex digits of the id.
  const std::string id = cookie.substr(16, 32);
  for (int i = 0; i < 5; ++i) {
    // Comes from the same loopback address as the first request. That matters, because a session
    // is found only together with the address it was made for.
    const THttpReply again = test::SendRaw(
        port,
        "GET /Poll.htm?PollID=9 HTTP/1.1\r\nHost: a\r\nCookie: IDHTTPSESSIONID=" + id + "\r\n\r\n");
    EXPECT_EQ(again.Status, 302);
    EXPECT_EQ(again.Header("Location"), "Login.htm");
    EXPECT_EQ(again.Header("Set-Cookie"), "");  // the visitor keeps its cookie
  }
  // Six requests in total and still one session. If the cookie were not recognised, the count
  // would grow with every visit.
  EXPECT_EQ(server->Sessions().Count(), 1u);
  // The session remembers the address that was asked for, with its query but without the leading
  // slash.
  EXPECT_EQ(server->Sessions().Find(id, "127.0.0.1")->Value("URL"), "Poll.htm?PollID=9");
}

TEST_F(HttpServerVoteTest, SafetyHeadersAndTheCookiesAttributes) {
  OnlinePolls();
  const THttpReply redirect = Get(port, "/Poll.htm?PollID=9");
  EXPECT_EQ(redirect.StatusLine, "HTTP/1.1 302 Found");
  const std::string cookie = redirect.Header("Set-Cookie");
  // 16 characters of name and 32 of id make 48, so the rest is the attributes. They are compared
  // whole, so an added or reordered attribute fails here.
  EXPECT_EQ(cookie.substr(48), "; path=/; HttpOnly; SameSite=Lax") << cookie;
  // One reply of each kind: a redirect, a page, a file and a fragment. They take different paths
  // through the server, yet must carry the same headers.
  for (const THttpReply& r : {redirect, Get(port, "/About.htm"), Get(port, "/home.gif"),
                              Post(port, "/LoadPoll", "PollID=7")}) {
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(r.Header("Server"), "Halvorn Quorin Server");
    EXPECT_EQ(r.Header("Connection"), "Close");
    // One policy, the site's own: scripts, styles, frames and forms from here.
    const std::string policy = r.Header("Content-Security-Policy");
    // The semicolon after the script-src entry is part of the check: it pins the end of the
    // directive, so no further script source can be added unnoticed.
    for (const char* directive :
         {"default-src 'self'", "script-src 'self' 'unsafe-inline';", "frame-ancestors 'self'",
          "base-uri 'self'", "form-action 'self'"})
      EXPECT_NE(policy.find(directive), std::string::npos) << directive << ": " << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  }
  // The reply's status line follows the HTTP version of the request, and a 1.0 request needs no
  // Host header.
  EXPECT_EQ(test::SendRaw(port, "GET /About.htm HTTP/1.0\r\n\r\n").StatusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(Get(port, "/inc").Header("Content-Type"), "application/javascript");
}

TEST_F(HttpServerVoteTest, FilesAnswerRangesAndHeadReadsNothing) {
  // Ten bytes whose values equal their offsets, so each expected body can be read straight from
  // its range.
  test::WriteFile(web / "clip.mp4", "0123456789");
  auto get = [&](const std::string& range) {
    return test::SendRaw(port, "GET /clip.mp4 HTTP/1.1\r\nHost: a\r\nRange: " + range + "\r\n\r\n");
  };
  // Offsets are inclusive and end at 9. "bytes=-3" means the last three, 10 - 3 = 7 to 9, and
  // "8-100" is cut to 8-9. A start at 10 lies past the end and gives 416 with just the size.
  // Several ranges, an unknown unit or a reversed range are ignored, and the whole file comes with
  // 200.
  const struct {
    std::string range;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},   {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},       {"bytes=1-2,4-5", 200, "0123456789", ""},
      {"items=1-2", 200, "0123456789", ""},       {"bytes=5-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    const THttpReply r = get(c.range);
    EXPECT_EQ(r.Status, c.status) << c.range;
    EXPECT_EQ(r.Body, c.body) << c.range;
    // An ignored range must leave this header out, which reads as an empty string here.
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
  }
  const THttpReply head = test::SendRaw(port, "HEAD /clip.mp4 HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.Status, 200);
  // HEAD states the length a GET would have, although no byte of the file is sent.
  EXPECT_EQ(head.Header("Content-Length"), "10");
  EXPECT_EQ(head.Header("Content-Type"), "video/mp4");
  EXPECT_EQ(head.Body, "");
}

TEST_F(HttpServerVoteTest, FilesAndTheNotFoundPage) {
  // The file on disk is Home.gif in Template/Default. Lower case and a bare name must both still
  // find it, also on a file system that tells the cases apart.
  THttpReply file = Get(port, "/home.gif");
  EXPECT_EQ(file.Status, 200);
  EXPECT_EQ(file.Body, "GIF89a");
  EXPECT_EQ(file.Header("Content-Type"), "image/gif");
  EXPECT_EQ(file.Header("Content-Disposition"), "inline");
  EXPECT_EQ(file.Header("Server"), "Halvorn Quorin Server");
  EXPECT_EQ(Get(port, "/Style.CSS").Body, "body{}");

  THttpReply missing = Get(port, "/Missing.htm");
  EXPECT_TRUE(NotFound(missing));
  // The not-found page quotes the address that was asked for, which is why the next requests try
  // markup and control characters in it.
  EXPECT_NE(missing.Text().find("您要查看的网页文件“/Missing.htm”可能已被删除"), std::string::npos);
  // Decodes to a script tag around x&" and must come back as escaped text, so that a browser shows
  // it and does not run it.
  THttpReply tag = Get(port, "/%3Cscript%3Ex%26%22%3C/script%3E");
  EXPECT_TRUE(NotFound(tag));
  EXPECT_NE(tag.Text().find("“/&lt;script&gt;x&amp;&quot;&lt;/script&gt;”"), std::string::npos);
  EXPECT_EQ(tag.Text().find("<script>"), std::string::npos);
  // The zero byte, carriage return and line feed are dropped from the quoted address:
  // "/a%00b%0D%0A.htm" is shown as "/ab.htm".
  THttpReply nul = Get(port, "/a%00b%0D%0A.htm");
  EXPECT_TRUE(NotFound(nul));
  EXPECT_NE(nul.Text().find("“/ab.htm”"), std::string::npos) << nul.Text();
}

TEST_F(HttpServerVoteTest, AClosingTimeEndsBallotsButNotThePages) {
  // The engine's clock stands at kSep9.
  const double hour = 1.0 / 24;
  // One poll closes an hour after the engine's clock, one closed an hour before it, and the third
  // has no closing time. The clock stands still, so the outcome does not depend on when the test
  // runs.
  AddPoll({.id = 20, .title = "open", .endDate = test::kSep9 + hour});
  AddPoll({.id = 21, .title = "closed", .endDate = test::kSep9 - hour});
  AddPoll({.id = 22, .title = "never closes"});
  AddTarget(5, "张三");
  for (int poll : {20, 21, 22}) Link(poll, 5);
  // Formats a closing time with the project's own functions, so the expected text follows the
  // site's date format.
  const auto when = [](double julian) { return FormatDateTime(JulianToDateTime(julian)); };

  EXPECT_EQ(Post(port, "/PostPoll", "PollID=20&PollID-20=5").Text(), "您的投票：张三");
  // Said as closed, not as taken off line.
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=21&PollID-21=5").Text(), TWebService::ClosedPollReply);
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=22&PollID-22=5").Text(), "您的投票：张三");
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=21"), 0);

  const std::string open = Get(port, "/Poll.htm?PollID=20").Text();
  // A time still to come and a time gone by are worded differently. The poll without a closing
  // time must not contain the word at all.
  EXPECT_NE(open.find("(截止时间：" + when(test::kSep9 + hour) + ")"), std::string::npos);
  const THttpReply closed = Get(port, "/Poll.htm?PollID=21");
  EXPECT_EQ(closed.Status, 200);
  EXPECT_NE(closed.Text().find("(已于" + when(test::kSep9 - hour) + "截止)"), std::string::npos);
  EXPECT_EQ(Get(port, "/Poll.htm?PollID=22").Text().find("截止"), std::string::npos);
  // Closing stops the ballots only: the candidates and the statistics of poll 21 can still be
  // loaded.
  EXPECT_NE(Post(port, "/LoadPoll", "PollID=21").Text().find("张三"), std::string::npos);
  EXPECT_NE(Post(port, "/LoadPollStats", "PollID=21").Text(), "803");

  const std::string list = Post(port, "/Get_Polls_PageIndex", "PageIndex=1").Text();
  EXPECT_NE(list.find("发布 截止时间：" + when(test::kSep9 + hour) + "</font>"), std::string::npos)
      << list;
  EXPECT_NE(list.find("发布 已于" + when(test::kSep9 - hour) + "截止</font>"), std::string::npos);
  // One mention each for polls 20 and 21. A third would mean that poll 22 had been given a closing
  // time.
  EXPECT_EQ(test::Occurrences(list, "截止"), 2u);
}

TEST_F(HttpServerVoteTest, TraversalFindsNothing) {
  // The ways up are written plainly, with encoded dots, with encoded slashes and with backslashes,
  // and two are absolute paths. They cover separators that appear only after decoding.
  for (const char* path :
       {"/../Config.ini", "/%2e%2e/Config.ini", "/..%2fConfig.ini", "/..%5cConfig.ini",
        "/Template/../../Config.ini", "/%2fetc%2fpasswd", "//etc/passwd", "/\\..\\Config.ini",
        "/Template%5c..%5c..%5cConfig.ini"}) {
    THttpReply r = Get(port, path);
    EXPECT_TRUE(NotFound(r)) << path;
    // Looks at the raw body as well, so that file content would be noticed even inside a page that
    // says not found.
    EXPECT_EQ(r.Body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(HttpServerVoteTest, OtherMethodsGetTheEmptyReply) {
  // A method the site does not serve gets 200 with an empty body and the usual Server header, not
  // an error status.
  THttpReply r = test::SendRaw(port, "PUT /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.Header("Server"), "Halvorn Quorin Server");
  THttpReply head = test::SendRaw(port, "HEAD /About.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
}

TEST_F(HttpServerVoteTest, OversizedBodyIsRefusedAndServingGoesOn) {
  // Ten bytes over the limit, so the test follows MaxBodyBytes if it is changed.
  const std::string big(THttpServerBase::MaxBodyBytes + 10, 'a');
  THttpReply r = Post(port, "/PostPoll", big);
  EXPECT_EQ(r.Status, 413);
  // A chunked request does not state its size in advance, so the limit has to be applied to what
  // has arrived.
  THttpReply chunked = test::SendRaw(
      port, "POST /LoadPoll HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
        std::string s;
        // Chunk sizes are hexadecimal: "10000" is 65,536 bytes, and 20 of them make 1,310,720. The
        // 413 is expected only while MaxBodyBytes is below that; raising the limit calls for more
        // chunks.
        for (int i = 0; i < 20; ++i) s += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
        return s + "0\r\n\r\n";
      }());
  EXPECT_EQ(chunked.Status, 413);
  // An ordinary request after the two refusals shows that the server still answers.
  EXPECT_EQ(Post(port, "/LoadPoll", "PollID=0").Text(), "203");
}

TEST_F(HttpServerVoteTest, TwoHundredClientsAreAllAnswered) {
  OnlinePolls();
  // Atomic because the server's threads call back while this thread reads. The start value -1 is
  // no possible count, so a final 0 must have come from the callback.
  std::atomic<int> highest{0}, last{-1};
  // The callback is set while stopped: the handlers read it without a lock.
  server->StopServer();
  server->SetConnectionCallback([&](int n) {
    last = n;
    // Raises the maximum without a lock. If another thread changes it first, the exchange fails
    // and loads the new value into h. With n = 5 and highest just raised from 3 to 7, h becomes 7
    // and the loop ends without lowering it.
    for (int h = highest; n > h && !highest.compare_exchange_weak(h, n);) {
    }
  });
  ASSERT_TRUE(server->StartServer());
  std::atomic<bool> replaced{false};
  server->SetConnectionCallback([&](int) { replaced = true; });  // ignored while active
  std::vector<std::future<int>> clients;
  for (int i = 0; i < 200; ++i)
    clients.push_back(std::async(std::launch::async, [&, i] {
      // Every fourth client votes: i = 0, 4, up to 196, which is 50 ballots with one choice, and
      // so the 50 rows expected below.
      return i % 4 == 0 ? Post(port, "/PostPoll", "PollID=7&PollID-7=5").Status
                        : Post(port, "/LoadPoll", "PollID=7").Status;
    }));
  int ok = 0;
  for (auto& c : clients) ok += c.get() == 200;
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(Count("select count(*) from JoinUser"), 50);
  // A client has its reply before the server has finished closing the connection, so the gauge
  // needs a moment to reach 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server->ConnectionCount(), 0);
  EXPECT_EQ(last, 0);  // the gauge goes back down
  // Proves that connections really overlapped; with one at a time the test would say little about
  // concurrency.
  EXPECT_GE(highest, 2);
  EXPECT_LE(highest, THttpServerBase::MaxConnections);
  EXPECT_FALSE(replaced);
}

// The pages the caches hold are answered on the network thread, byte for
// byte as a handler answers them, without a statement on the database.
TEST_F(HttpServerVoteTest, KeptPagesAreAnsweredAtOnceAsAHandlerWould) {
  OnlinePolls();
  int statements = 0;
  // Without an SQLite handle no trace is set, the counter stays 0, and the checks on it pass
  // trivially.
  if (votes->Handle())  // counted on the SQLite file only
    sqlite3_trace_v2(
        votes->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void*) {
          // SQLite calls this as a statement starts to run. The count arrives through the context
          // pointer, because a plain function pointer cannot capture.
          ++*static_cast<int*>(count);
          return 0;
        },
        &statements);
  // Builds a request directly, so the two ways of answering can be called without a socket.
  const auto raw = [](const char* method, const std::string& target) {
    TRawRequest r;
    r.Method = method;
    r.Target = target;
    return r;
  };
  // Reduces a reply to its status line and body. The body is either a text shared with the cache
  // or the reply's own, so both places must be read for a fair comparison.
  const auto text = [](const THttpServerBase::TOutgoing& o) {
    return o.head.substr(0, o.head.find("\r\n")) + "|" + (o.shared ? *o.shared : o.body);
  };
  THttpServerBase::TOutgoing out;
  for (const std::string target : {"/LoadPoll?PollID=7", "/LoadPoll?PollID=7&TargetListType=1",
                                   "/LoadPollStats?PollID=7&TargetSortType=1", "/",
                                   "/Poll.htm?PollID=7", "/Get_Polls_PageIndex?PageIndex=1"}) {
    // Nothing is kept for this address yet, so the quick way must decline. The handler's answer on
    // the next line is what fills the cache.
    EXPECT_FALSE(server->AnswerAtOnce(raw("GET", target), "127.0.0.1", out)) << target;
    const auto byHandler = server->Answer(raw("GET", target), "127.0.0.1");
    // Set back after the handler ran, since its own statements would otherwise be counted against
    // the quick answer.
    statements = 0;
    ASSERT_TRUE(server->AnswerAtOnce(raw("GET", target), "127.0.0.1", out)) << target;
    EXPECT_EQ(statements, 0) << target;
    EXPECT_EQ(text(out), text(byHandler)) << target;
    ASSERT_TRUE(server->AnswerAtOnce(raw("HEAD", target), "127.0.0.1", out)) << target;
    // HEAD must leave both places for a body empty, yet keep the headers from Content-Length on as
    // the handler gave them for GET.
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(out.shared, nullptr);
    EXPECT_EQ(out.head.substr(out.head.find("Content-Length")),
              byHandler.head.substr(byHandler.head.find("Content-Length")));
  }
  // A ballot makes what was kept stale: handlers answer until it is built again.
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=7&PollID-7=5").Status, 200);
  // This page was kept a moment ago. The ballot changed the votes, so it may not be sent again
  // until a handler has rebuilt it, which the Get on the next line brings about.
  EXPECT_FALSE(server->AnswerAtOnce(raw("GET", "/LoadPoll?PollID=7"), "127.0.0.1", out));
  EXPECT_NE(Get(port, "/LoadPoll?PollID=7").Text().find("张三"), std::string::npos);
  EXPECT_TRUE(server->AnswerAtOnce(raw("GET", "/LoadPoll?PollID=7"), "127.0.0.1", out));
  // Never at once: a poll that needs a login for a visitor without one,
  // other pages, files, a ballot, the home page that redirects.
  EXPECT_EQ(Get(port, "/Poll.htm?PollID=9").Status, 302);
  for (const char* target :
       {"/Poll.htm?PollID=9", "/style.css", "/PostPoll?PollID=7&PollID-7=5", "/About.htm",
        "/LoadPoll?PollID=0", "/LoadPoll?PollID=7&TargetSortType=9"})
    EXPECT_FALSE(server->AnswerAtOnce(raw("GET", target), "127.0.0.1", out)) << target;
  service->SetHomePoll(7);
  // With poll 7 set as the home poll, "/" is no longer answered at once although a home page was
  // kept earlier.
  EXPECT_FALSE(server->AnswerAtOnce(raw("GET", "/"), "127.0.0.1", out));
  // Just the one posted ballot: the /PostPoll address tried above was declined without recording
  // anything.
  EXPECT_EQ(Count("select count(*) from JoinUser"), 1);
}

TEST_F(HttpServerVoteTest, ScriptFileFollowsTheService) {
  const auto script = ClientScriptFile(web);
  const std::string text = test::ReadFile(script);
  // The script's text is UTF-8 in the program and GB18030 on disk, like the pages that load it.
  EXPECT_EQ(text, Utf8ToGb18030(ClientScriptText()));
  EXPECT_NE(text.find("function CheckPost(pollid, maxPolls)"), std::string::npos);
  EXPECT_EQ(Get(port, "/Template/Default/inc").Body, text);
  ASSERT_TRUE(server->StopServer());
  EXPECT_FALSE(server->IsActive());
  EXPECT_TRUE(std::filesystem::exists(script));
  // Stopping empties the script file but does not delete it.
  EXPECT_EQ(std::filesystem::file_size(script), 0u);
  // Status 0 is what the test client reports when it gets no reply at all.
  EXPECT_EQ(Get(port, "/").Status, 0);  // nothing listens
  ASSERT_TRUE(server->StartServer());
  ASSERT_TRUE(server->StartServer());  // a running server restarts
  // Starting writes the script again, and a second start on top of the first must leave it whole.
  EXPECT_EQ(test::ReadFile(script), text);
}

TEST_F(HttpServerVoteTest, BindingChangesWaitForTheNextStart) {
  const int other = test::FreePort();
  // The server is running, so this must not move it: the old port goes on answering and stays
  // taken until the stop.
  server->SetBinding("", other, 0);
  EXPECT_EQ(Get(port, "/About.htm").Status, 200);
  EXPECT_FALSE(THttpServerBase::IsPortFree("", port));
  server->StopServer();
  EXPECT_TRUE(THttpServerBase::IsPortFree("", port));
  // Set again with the server stopped, so it applies to the next start.
  server->SetBinding("", other, 0);
  ASSERT_TRUE(server->StartServer());
  EXPECT_EQ(Get(port, "/About.htm").Status, 0);
  EXPECT_EQ(Get(other, "/About.htm").Status, 200);
  // Sessions off: the login redirect still comes, without a cookie.
  OnlinePolls();
  THttpReply r = Get(other, "/Poll.htm?PollID=9");
  EXPECT_EQ(r.Status, 302);
  EXPECT_EQ(r.Header("Set-Cookie"), "");
}

// A handler that fails gives status 500 with the message.
class TThrowingServer : public THttpServerBase {
 public:
  // Stops the server here rather than in the base destructor: by then the overrides below would be
  // gone while a server thread might still call them.
  ~TThrowingServer() override { StopServer(); }

 protected:
  void CommandGet(TRequest&, TReply&) override { throw std::runtime_error("handler failed"); }
  // Does nothing, so the expected failure stays quiet and the test looks at the reply alone.
  void ServerException(const std::string&) override {}
};

TEST(HttpServerTest, ExceptionInAHandlerGivesStatus500) {
  TThrowingServer server;
  const int port = test::FreePort();
  server.SetBinding("", port, 0);
  ASSERT_TRUE(server.StartServer());
  THttpReply r = Get(port, "/");
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "handler failed");
  EXPECT_EQ(r.Header("Server"), "Halvorn Quorin Server");
}

TEST(SessionStoreTest, FoundOnlyForItsAddressAndExpired) {
  TSessionStore store;
  // 50 milliseconds, shorter than the 80 slept below, so the sessions have run out when Expire is
  // called.
  store.SetTimeout(50);
  auto s = store.Create("10.0.0.1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Id().size(), 32u);
  EXPECT_EQ(store.Find(s->Id(), "10.0.0.1"), s);
  // An id by itself is not enough: from another address the same session is not found.
  EXPECT_EQ(store.Find(s->Id(), "10.0.0.2"), nullptr);
  EXPECT_NE(store.Create("10.0.0.1")->Id(), s->Id());
  s->SetValue("Status", "Offline");
  s->SetValue("URL", "x");
  // Setting an empty value leaves nothing to read back, and the other values of the session stay.
  s->SetValue("URL", "");
  EXPECT_EQ(s->Value("URL"), "");
  EXPECT_EQ(s->Value("Status"), "Offline");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  store.Expire();
  EXPECT_EQ(store.Count(), 0u);
  store.SetTimeout(0);
  // A timeout of 0 turns sessions off: Create gives a null pointer, which callers must be ready
  // for.
  EXPECT_EQ(store.Create("10.0.0.1"), nullptr);
}

TEST_F(HttpServerVoteTest, TheHealthCheckSaysWhetherTheDatabaseAnswers) {
  // Checks the headers on each call and returns status and body as one string, so that both are
  // compared together.
  auto health = [&] {
    const THttpReply r = Get(port, "/healthz");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    return std::to_string(r.Status) + " " + r.Body;
  };
  EXPECT_EQ(health(), "200 ok\n");
  // (A PostgreSQL server that stops and starts again: the two-server test.)
  QUORIN_SQLITE_ONLY();
  // A database that cannot give the site its polls, then can again.
  ASSERT_TRUE(votes->ExecSQL("alter table Poll rename to PollAway"));
  // The connection is still open and only the poll table is gone, so the check must really read
  // from the database. It recovers afterwards without a restart.
  EXPECT_EQ(health(), "503 unavailable\n");
  ASSERT_TRUE(votes->ExecSQL("alter table PollAway rename to Poll"));
  EXPECT_EQ(health(), "200 ok\n");
}

// A ballot the database does not take is answered "try again" (the script
// says so) with 503 for every other client; nothing is acknowledged. An
// unreadable poll is no closed poll.
TEST_F(HttpServerVoteTest, ABallotTheDatabaseDoesNotTakeIsAskedAgain) {
  OnlinePolls();
  // Makes inserts into JoinUser fail, so the poll is read normally and the ballot breaks off at
  // the moment of writing.
  RefuseInserts("JoinUser", "disk I/O error");
  THttpReply r = Post(port, "/PostPoll", "PollID=7&PollID-7=5");
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(r.Body, TryAgainReply);
  EXPECT_EQ(r.Header("Retry-After"), "5");
  AllowInserts("JoinUser");
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
  QUORIN_SQLITE_ONLY();
  ASSERT_TRUE(votes->ExecSQL("alter table Poll rename to PollAway"));
  r = Post(port, "/PostPoll", "PollID=7&PollID-7=5");
  // An unreadable poll must not be answered 804 like an off-line one: the visitor would give up
  // instead of trying again.
  EXPECT_EQ(r.Status, 503);
  EXPECT_EQ(r.Body, TryAgainReply);
  ASSERT_TRUE(votes->ExecSQL("alter table PollAway rename to Poll"));
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=8&PollID-8=5").Body, "804");  // offline: closed
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=7&PollID-7=5").Text(), "您的投票：张三");
}

// Behind a load balancer speaking the PROXY protocol, its header alone says
// who the client is: forwarding headers on such a connection are not
// believed, even when the header names a trusted address; its own
// connection (a header naming no client) is for health checks only.
TEST_F(HttpServerVoteTest, BehindThePROXYProtocolTheHeaderAloneNamesTheClient) {
  OnlinePolls();
  // The proxies and host options are to be in place before a start, so the server from SetUp makes
  // way for a new one on the same port.
  server.reset();
  TTrustedProxies proxies;
  std::string error;
  ASSERT_TRUE(proxies.Parse("127.0.0.1", error));
  server = std::make_unique<THttpServerVote>(*service, *votes, true);
  server->SetBinding("", port, 60 * 60000);
  server->SetTrustedProxies(proxies);
  THostOptions options;
  options.ProxyProtocol = true;
  server->SetHostOptions(options);
  ASSERT_TRUE(server->StartServer());
  const std::string forged = "X-Forwarded-For: 203.0.113.77\r\nForwarded: for=203.0.113.78\r\n";
  // Puts the given PROXY header before an ordinary ballot that also carries the forged forwarding
  // headers. The length is computed from the body, so the form can be changed freely.
  const auto ballot = [&](const std::string& header) {
    const std::string body = "PollID=7&PollID-7=5";
    return test::SendRaw(port, header + "POST /PostPoll HTTP/1.1\r\nHost: a\r\n" + forged +
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body);
  };
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end. 12 bytes of signature, one each for version with command and for family, and two for a
  // length of zero make 16.
  const std::string v2Local = std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16);
  for (const std::string& own : {std::string("PROXY UNKNOWN\r\n"), v2Local}) {
    EXPECT_EQ(test::SendRaw(port, own + "GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: "
                                        "close\r\n\r\n")
                  .Status,
              200);
    // The same connection that may ask for the health check may not vote, as there is no client to
    // record the ballot for.
    EXPECT_EQ(ballot(own).Status, 403);
  }
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
  // A header naming the proxy's own (trusted) address: still the client.
  EXPECT_EQ(ballot("PROXY TCP4 127.0.0.1 127.0.0.1 5000 80\r\n").Text(), "您的投票：张三");
  EXPECT_EQ(ballot("PROXY TCP4 198.51.100.4 127.0.0.1 5000 80\r\n").Text(), "您的投票：张三");
  // The inner query puts the rows in voting order before they are joined. The result shows both
  // addresses from the PROXY headers and neither of the forged ones.
  EXPECT_EQ(votes->QueryString("select group_concat(IP,' ') from (select IP from JoinUser order "
                               "by JoinUserID) as v"),
            "127.0.0.1 198.51.100.4");
}

}  // namespace
}  // namespace quorin
