/*
 * Tests the text helpers that fill templates, the pages and frame built from them, simple poll
 * state, and the number of SQL statements the site prepares. `service` holds the templates in
 * memory, so a change to the template store or the site name shows after ReloadTemplates, whereas
 * the registration switch takes effect on the next frame. The last test repeats the same calls for
 * more polls to show that the statements do not grow with the ids.
 */
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "core/Text.h"
#include "site/WebService.h"

namespace quorin {
namespace {

using test::WebFixture;

// In the second line the match starts at the second #, so the first one survives. Replaced text is
// not searched again: aaa turns its first pair into a, keeps the last a and stops at aa. An empty
// search text changes nothing, and LineBreaksToBr converts the pair of carriage return and line
// feed but leaves either one alone.
TEST(TextHelpersTest, ReplaceAllAndLineBreaks) {
  EXPECT_EQ(ReplaceAll("abc", "#标题#", "x"), "abc");
  EXPECT_EQ(ReplaceAll("##标题#", "#标题#", "T"), "#T");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");  // no overlap, no rescan
  EXPECT_EQ(ReplaceAll("x", "x", "xx"), "xx");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  EXPECT_EQ(LineBreaksToBr("a\r\nb\nc\rd"), "a<br>b\nc\rd");
}

// The second pass sees what the first one put in. #标题# becomes T #正文标题#, and the second pass then
// fills that one as well as the h1, giving T H and H. The short placeholder does not match inside
// the long one, because 文 and not # stands before its 标题#.
TEST(TextHelpersTest, FillTemplateReplacesInListOrder) {
  EXPECT_EQ(FillTemplate("<title>#标题#</title><h1>#正文标题#</h1>", {"#标题#", "#正文标题#"},
                         {"T #正文标题#", "H"}),
            "<title>T H</title><h1>H</h1>");
}

TEST(TextHelpersTest, PlainPageIsExact) {
  EXPECT_EQ(
      BuildPlainPage("T", "B"),
      "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Language\" content=\"zh-cn\">\r\n<meta "
      "http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=gb2312\">\r\n<title>T</title>\r\n<style type=\"text/css\">\r\nbody {font-family: "
      "宋体;font-size: 9pt;LINE-HEIGHT:22px;}\r\nhtml {scrollbar-face-color:#f6f6f6; "
      "scrollbar-highlight-color:#fff; scrollbar-shadow-color:#eeeeee; "
      "scrollbar-3dlight-color:#eeeeee; scrollbar-arrow-color:#000; "
      "scrollbar-track-color:#fafafa; scrollbar-darkshadow-color:#fff;}\r\nA{COLOR:navy;TEXT-"
      "DECORATION: none}\r\nA:hover{color:red;TEXT-DECORATION: none}\r\nINPUT{FONT-FAMILY: "
      "\"宋体\";FONT-SIZE: 9pt;height=15;}\r\nSELECT{FONT-FAMILY: \"宋体\";FONT-SIZE: "
      "9pt;z-index:0;}\r\nTD{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt;LINE-HEIGHT: "
      "18px;}\r\ntextarea{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt}\r\ntable{empty-cells:show;border-"
      "collapse: collapse;margin:0 auto;}\r\ntable.myTable{border:1px solid "
      "#cad9ea;}\r\ntable.myTable td{border:1px solid #cad9ea;padding:0 1em "
      "0;height:26px;text-align:center;}\r\n</style>\r\n</head>\r\n<body "
      "topmargin=5>\r\nB</body>\r\n</html>");
}

class WebServiceTest : public WebFixture {};

TEST_F(WebServiceTest, TitlesAndFrame) {
  EXPECT_NE(service->AboutPage().find("<title>Varneq投票在线 - Varneq软件</title>"),
            std::string::npos);
  const std::string home = service->BuildHomePage();
  EXPECT_NE(home.find("<title>Varneq投票在线 - 首页</title>"), std::string::npos);
  EXPECT_EQ(home.find("#标题#"), std::string::npos);

  const std::string frame = "[#顶部导航#|#用户信息#]";
  const std::string homeLink = "<a href=\"/\"><img src=\"Home.gif\" Border=\"0\"></a>";
  // Kept apart from the registration link, which is the one part that SetAllowRegister(false)
  // removes.
  const std::string guest = homeLink +
                            "<a href=\"About.htm\"><img src=\"About.gif\" Border=\"0\"></a><a "
                            "href=\"Login.htm\"><img src=\"Login.gif\" Border=\"0\"></a>";
  const std::string registration =
      "<a href=\"Register.htm\"><img src=\"Register.gif\" Border=\"0\"></a>";
  const std::string offline =
      "|<img src=\"offline.gif\" align=\"absmiddle\" Border=\"0\"> 2016年9月9日]";
  EXPECT_EQ(service->FillFrame(frame, {}), "[" + guest + registration + offline);
  service->SetAllowRegister(false);
  EXPECT_EQ(service->FillFrame(frame, {}), "[" + guest + offline);
  // The user name is the visitor's own text.
  EXPECT_EQ(service->FillFrame(frame, {true, "张三<b>"}),
            "[" + homeLink +
                "<a href=\"About.htm\"><img src=\"About-Share.gif\" Border=\"0\"></a><a "
                "href=\"UserInfo.htm\"><img src=\"UserInfo.gif\" Border=\"0\"></a><a "
                "href=\"UserVoteInfo.htm\"><img src=\"UserVoteInfo.gif\" Border=\"0\"></a><a "
                "href=\"Logout\"><img src=\"Logout.gif\" Border=\"0\"></a>|<img "
                "src=\"online.gif\" align=\"absmiddle\" Border=\"0\"> 张三&lt;b&gt; 2016年9月9日]");
}

// The site's own name replaces the product's in every title; without one
// (or with it removed again) the pages are the very bytes they were.
TEST_F(WebServiceTest, TheSiteNameAndWithoutItTheSameBytes) {
  AddPoll({.id = 7, .title = "t"});
  // Builds all five pages anew on each call, in the order the indexes below rely on.
  const auto pages = [&] {
    return std::vector<std::string>{service->AboutPage(), service->BuildHomePage(),
                                    service->BuildPollPage(7), service->LoginPage(),
                                    service->BuildStatsPage(7, false)};
  };
  const std::vector<std::string> before = pages();
  service->SetSiteName("摄影<大赛>");
  EXPECT_EQ(pages(), before);  // from the next load of the templates on
  service->ReloadTemplates();
  const std::vector<std::string> named = pages();
  EXPECT_NE(named[0].find("<title>摄影&lt;大赛&gt; - 关于本站</title>"), std::string::npos);
  EXPECT_NE(named[1].find("<title>摄影&lt;大赛&gt; - 首页</title>"), std::string::npos);
  EXPECT_NE(named[2].find("<title>摄影&lt;大赛&gt; - t</title>"), std::string::npos);
  EXPECT_NE(named[4].find("<title>摄影&lt;大赛&gt; - 统计报表 - t</title>"), std::string::npos);
  // The login page, index 3, has no expected title above and is checked only here. The search
  // stays inside the title element; the product's name elsewhere in a page is not tested.
  for (const std::string& page : named) {
    const size_t title = page.find("<title>");
    ASSERT_NE(title, std::string::npos);
    EXPECT_EQ(page.substr(title, page.find("</title>") - title).find("Varneq"), std::string::npos);
  }
  service->SetSiteName("");
  service->ReloadTemplates();
  EXPECT_EQ(pages(), before);
}

TEST_F(WebServiceTest, EmptyTemplateStoreGivesEmptyPages) {
  ASSERT_TRUE(misc->ExecSQL("delete from WebPage"));
  service->ReloadTemplates();
  // The poll exists, so the empty poll and statistics pages come from the missing templates and
  // not from a missing poll.
  AddPoll({.id = 1, .title = "p"});
  EXPECT_EQ(service->BuildHomePage(), "");
  EXPECT_EQ(service->AboutPage(), "");
  EXPECT_EQ(service->BuildPollPage(1), "");
  EXPECT_EQ(service->BuildStatsPage(1, true), "");
}

// `type` 1 asks for a login and 0 does not. Poll 3 was never added and answers false to both
// questions, so false from IsPollActive does not tell an inactive poll from a missing one.
TEST_F(WebServiceTest, PollState) {
  AddPoll({.id = 1, .title = "on", .active = 1, .type = 1});
  AddPoll({.id = 2, .title = "off", .active = 0, .type = 0});
  EXPECT_TRUE(service->IsPollActive(1));
  EXPECT_FALSE(service->IsPollActive(2));
  EXPECT_FALSE(service->IsPollActive(3));
  EXPECT_TRUE(service->PollNeedsLogin(1));
  EXPECT_FALSE(service->PollNeedsLogin(2));
  EXPECT_FALSE(service->PollNeedsLogin(3));
  service->SetPollActive(2, 1);
  EXPECT_TRUE(service->IsPollActive(2));
  EXPECT_EQ(service->HomePollID(), 0);
  EXPECT_EQ(service->TemplateFolder(), web / "Template" / "Default");
}

class StatementSetTest : public WebFixture {};

TEST_F(StatementSetTest, EveryIdIsBoundSoTheStatementsStayAFixedSet) {
  QUORIN_SQLITE_ONLY();  // counts the SQLite connection's statements
  // Odd and even ids alternate between polls with and without login, so the first ten already
  // exercise both kinds.
  for (int id = 1; id <= 300; ++id) {
    AddPoll({.id = id, .title = "p", .type = id % 2, .canRepost = 1, .allowVotes = 2});
    AddTarget(id, "t");
    Link(id, id);
  }
  // Every page and a ballot (first vote and replacing one) for polls [from, to].
  auto serve = [&](int from, int to) {
    for (int id = from; id <= to; ++id) {
      for (TSortType sort : {stByVotes, stByName, stByNumber}) {
        service->BuildLoadPollReply(id, 0, sort);
        service->BuildStatsBody(id, true, sort);
      }
      service->BuildPollPage(id);
      service->BuildStatsPage(id, false);
      service->BuildPollList(id % 10 + 1, 30);
      const std::string pid = std::to_string(id);
      for (int repeat = 0; repeat < 2; ++repeat)
        EXPECT_EQ(service->PostVote(1, {{"PollID", pid}, {"PollID-" + pid, pid}}), "您的投票：t");
      votes->UserPermission(id);
    }
  };
  // The first ten polls fill the statement cache with the calls in `serve`. If an id were written
  // into the SQL text, the 290 polls that follow would add statements of their own.
  serve(1, 10);
  const size_t afterTen = votes->CachedStatementCount();
  // Guards the comparison below, which would also pass if nothing were ever cached.
  EXPECT_GT(afterTen, 10u);
  serve(11, 300);
  EXPECT_EQ(votes->CachedStatementCount(), afterTen);
}

}  // namespace
}  // namespace quorin
