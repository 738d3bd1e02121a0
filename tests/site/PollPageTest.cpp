/*
 * Builds ballots and poll pages through the web service and checks their markup, as whole strings
 * where the layout is fixed and by counts and positions of fragments elsewhere. The tests fill the
 * database with polls, targets, links and votes, then ask for a ballot by poll number, list type
 * and sort type. The service keeps ballots it has built, so some tests also check how many are
 * kept and that a closing time retires them.
 */
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "data/SeedTemplates.h"

namespace quorin {
namespace {

using test::Occurrences;

// k is the place of the target's input among those named PollID-7, counted from 0 in the order
// shown; clicking the picture flips that input.
std::string Picture(const std::string& src, int k) {
  const std::string q = "document.getElementsByName('PollID-7')[" + std::to_string(k) + "]";
  return "<img border=1 width=120 height=120 src=\"" + src + "\" onclick=\"" + q + ".checked=!" +
         q + ".checked\" style=\"cursor:pointer\">";
}

// Fits only poll 7 with one choice allowed, as CheckPost(7,1) carries both numbers.
const std::string kButtons =
    "</table></td></tr><input type=\"hidden\" id=\"IP\" name=\"IP\"><tr><td align=\"center\" "
    "height=\"50\"><div id=\"divButton\" data-max=\"1\" data-again=\"0\"><input type=\"Image\" "
    "style=\"width:60px;height:20px;vertical-align:middle\" src=\"post.gif\" "
    "onmouseover=\"MM_swapImage('btnPost','','post-over.gif',1)\" "
    "onmouseout=\"MM_swapImgRestore()\" id=\"btnPost\" onclick=\"return CheckPost(7,1);\"> <input "
    "type=\"Image\" style=\"width:60px;height:20px;vertical-align:middle\" src=\"clear.gif\" "
    "onmouseover=\"MM_swapImage('btnReset','','clear-over.gif',1)\" "
    "onmouseout=\"MM_swapImgRestore()\" id=\"btnReset\" onclick=\"reset();return "
    "false;\"></div></td></tr></table>";

class PollPageTest : public test::WebFixture {
 protected:
  // Poll 7 with n targets numbered 1..n, target i holding i votes.
  void PollWithTargets(int n, int allowVotes = 1) {
    AddPoll({.id = 7, .title = "t", .allowVotes = allowVotes});
    // Votes equal the number, so the order by votes is n down to 1, the reverse of the linking
    // order.
    for (int i = 1; i <= n; ++i) {
      AddTarget(i, "n" + std::to_string(i));
      Link(7, i);
      for (int v = 0; v < i; ++v) Vote(7, i);
    }
  }
};

// Target 10 has two votes and target 20 one, so input places 0 and 1 follow the votes. Target 20
// has no picture and gets IntroImage.jpg.
TEST_F(PollPageTest, BallotIsExact) {
  AddPoll({.id = 7, .title = "t", .content = "说明"});
  AddTarget(10, "甲", "Attachment/Target/10.jpg");
  AddTarget(20, "乙\r\n二");
  Link(7, 10);
  Link(7, 20);
  Vote(7, 10);
  Vote(7, 10);
  Vote(7, 20);
  EXPECT_EQ(
      service->BuildLoadPollReply(7, 0, stByVotes),
      "<table width=\"100%\"><tr><td><table width=\"600\" cellpadding=\"3\"><tr><td colspan=5 "
      "style=\"padding-bottom:10px;\">说明</td></tr><tr><td colspan=5><table align=\"left\" "
      "width=\"100%\"><tr valign=\"top\"><td><select "
      "style=\"width:80px;vertical-align:middle;display:none;\" id=\"selTargetListType\" "
      "onChange=\"LoadPoll();\"><option selected value=0>表格模式</option></select><select "
      "style=\"width:100px;vertical-align:middle\" id=\"selTargetSortType\" "
      "onChange=\"LoadPoll();\"><option selected value=0>按投票数排序</option><option  "
      "value=1>按名称排序</option><option  value=2>按序号排序</option><option  "
      "value=3>按排列顺序</option></select></td><td "
      "align=\"right\">&nbsp;&nbsp;<a href=\"PollStats.htm?PollID=7\" target=\"_blank\"><img "
      "src=\"Report.gif\" border=\"0\"></a></td></tr></table></td></tr><tr><td>" +
          Picture("Attachment/Target/10.jpg", 0) +
          "<br><input type=\"radio\" value=\"10\" name=\"PollID-7\" id=\"PollID-7\"><a "
          "href=\"#\" onclick=\"GetTargetDetail(7,10)\">甲</a>[<font color=red><b>2</b></font>]"
          "</td><td>" +
          Picture("IntroImage.jpg", 1) +
          "<br><input type=\"radio\" value=\"20\" name=\"PollID-7\" id=\"PollID-7\"><a "
          "href=\"#\" onclick=\"GetTargetDetail(7,20)\">乙<br>二</a>[<font "
          "color=red><b>1</b></font>]</td></tr>" +
          kButtons);
}

TEST_F(PollPageTest, RowsOfFive) {
  struct Case {
    int targets;
    size_t rows;
  } cases[] = {{4, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}};
  for (const auto& c : cases) {
    ASSERT_TRUE(votes->ExecSQLList({"delete from Poll", "delete from Target"}));
    PollWithTargets(c.targets);
    const std::string b = service->BuildLoadPollReply(7, 0, stByNumber);
    // Skips the heading, whose inner table ends with the same text; 18 is the length of that text,
    // so cells starts at the first target row.
    const std::string cells = b.substr(b.find("</table></td></tr>") + 18);
    EXPECT_EQ(Occurrences(cells, "<tr><td><img"), c.rows) << c.targets;
    EXPECT_EQ(Occurrences(cells, "</td></tr>"), c.rows + 2) << c.targets;  // + two button rows
    // A target that is not the first of its row follows another cell: 11 targets in 3 rows give 8
    // such joins.
    EXPECT_EQ(Occurrences(cells, "</td><td><img"), size_t(c.targets) - c.rows) << c.targets;
  }
}

TEST_F(PollPageTest, InputKindAndSortTypes) {
  // An allowVotes of 2 turns the radio buttons into check boxes and reaches the script as
  // CheckPost(7,2). Red marks go to the first three of the four targets, and only in the order by
  // votes.
  PollWithTargets(4, 2);
  const std::string byVotes = service->BuildLoadPollReply(7, 0, stByVotes);
  EXPECT_EQ(Occurrences(byVotes, "type=\"checkbox\""), 4u);
  EXPECT_EQ(Occurrences(byVotes, "<font color=red>"), 3u);
  EXPECT_LT(byVotes.find(">n4<"), byVotes.find(">n3<"));
  EXPECT_NE(byVotes.find("CheckPost(7,2)"), std::string::npos);

  // Type 5 is none of the known sorts: the select box falls back to its first option, yet no count
  // is red.
  struct Case {
    TSortType sort;
    const char* selected;
    const char* firstShown;
  } cases[] = {{stByName, "<option selected value=1>", ">n1<"},
               {stByNumber, "<option selected value=2>", ">n4<"},
               {static_cast<TSortType>(5), "<option selected value=0>按投票数排序", ">n4<"}};
  for (const auto& c : cases) {
    const std::string b = service->BuildLoadPollReply(7, 0, c.sort);
    EXPECT_NE(b.find(c.selected), std::string::npos) << int(c.sort);
    EXPECT_EQ(Occurrences(b, "<font color=red>"), 0u) << int(c.sort);
    // The first link text starting with n must be the expected target; the + 1 steps over the
    // quote so that both positions point at the bracket.
    EXPECT_EQ(b.find(c.firstShown), b.find("\">n") + 1) << int(c.sort);
  }
}

// Red goes by place, not by votes: four targets without votes still give three red zeros.
TEST_F(PollPageTest, RedMarksFirstThreeEvenWithoutVotes) {
  AddPoll({.id = 7, .title = "t"});
  for (int i = 1; i <= 4; ++i) {
    AddTarget(i, "n");
    Link(7, i);
  }
  EXPECT_EQ(
      Occurrences(service->BuildLoadPollReply(7, 0, stByVotes), "<font color=red><b>0</b></font>"),
      3u);
}

// Description and sort box appear only when targets are shown, so list type 1 and a poll without
// targets give the same text. Poll 8 does not exist and gives an empty reply, not a frame.
TEST_F(PollPageTest, ListTypeOneAndNoTargetsGiveOnlyTheFrame) {
  AddPoll({.id = 7, .title = "t"});
  const std::string bare =
      "<table width=\"100%\"><tr><td><table width=\"600\" cellpadding=\"3\">" + kButtons;
  EXPECT_EQ(service->BuildLoadPollReply(7, 0, stByVotes), bare);
  AddTarget(1, "n");
  Link(7, 1);
  EXPECT_EQ(service->BuildLoadPollReply(7, 1, stByVotes), bare);
  EXPECT_EQ(service->BuildLoadPollReply(8, 0, stByVotes), "");
}

// The page title keeps the raw line break while the heading turns it into a br tag. The picture
// name carries the poll's type, and a poll off line takes the Off picture and grey text.
TEST_F(PollPageTest, PollPageHeadingOnlineAndOffline) {
  AddPoll({.id = 7, .title = "年度\r\n评选", .active = 1, .type = 1});
  AddPoll({.id = 8, .title = "旧", .active = 0});
  const std::string on = service->BuildPollPage(7);
  EXPECT_NE(on.find("<title>Varneq投票在线 - 年度\r\n评选</title>"), std::string::npos);
  EXPECT_NE(on.find("<b><img src=\"PollType-1.gif\" align=absmiddle> 年度<br>评选</b>"),
            std::string::npos);
  EXPECT_NE(on.find("id=\"PollID\" name=\"PollID\" value=\"7\""), std::string::npos);
  const std::string off = service->BuildPollPage(8);
  EXPECT_NE(off.find("<img src=\"PollTypeOff-0.gif\" align=absmiddle> <font color=gray>旧</font>"),
            std::string::npos);
  EXPECT_EQ(service->BuildPollPage(9), "");
  EXPECT_NE(on.find("#顶部导航#"), std::string::npos);  // the frame is the router's
}

TEST_F(PollPageTest, OnlyTheBallotsThatDifferAreKept) {
  PollWithTargets(3);
  // 256 sort types times 5 list types make 1280 requests. Only list type 0 shows targets, so the
  // other four share one entry per sort type.
  for (int sort = 0; sort < 256; ++sort)
    for (int list : {0, 1, 2, -7, 1000})
      service->BuildLoadPollReply(7, list, static_cast<TSortType>(sort));
  // Sort types 0 to 3 with targets shown or not; 4 to 255 add nothing.
  EXPECT_EQ(service->CachedPageCount(), 8u);
  EXPECT_EQ(service->BuildLoadPollReply(7, 0, stByNumber),
            service->BuildLoadPollReply(7, 0, stByNumber));
}

// What a ballot shows follows the poll's state: a poll taken off line or
// past its closing time shows the ended state (no buttons, choices
// disabled, the results linked when they may be seen), and counts hidden
// by the poll's option are neither shown nor told by the order.
TEST_F(PollPageTest, EndedBallotsAndHiddenCounts) {
  // The field ended stands for the ended text, the missing buttons and the disabled inputs; counts
  // for the numbers, the option to sort by votes and the order. The field results is compared only
  // when ended is true.
  struct TCase {
    const char* what;
    TPollRow poll;
    bool ended, counts, results;
  } cases[] = {
      {"online and open", {.id = 10, .title = "t"}, false, true, true},
      {"off line", {.id = 11, .title = "t", .active = 0}, true, true, true},
      {"past its closing time", {.id = 12, .title = "t", .endDate = siteNow - 1}, true, true, true},
      {"closing later", {.id = 13, .title = "t", .endDate = siteNow + 1}, false, true, true},
      {"statistics never shown", {.id = 14, .title = "t", .canViewStats = 0}, false, false, false},
      {"results at the end, still open",
       {.id = 15, .title = "t", .canViewStats = StatsAfterClosing, .endDate = siteNow + 1},
       false,
       false,
       true},
      {"results at the end, ended",
       {.id = 16, .title = "t", .canViewStats = StatsAfterClosing, .endDate = siteNow - 1},
       true,
       true,
       true},
  };
  misc->AddTemplateSet(MobileTemplateName, MobileTemplates());
  service->SetMobileTemplateName(MobileTemplateName);
  service->ReloadTemplates();
  ASSERT_TRUE(service->HasMobilePages());
  AddTarget(1, "甲");
  AddTarget(2, "乙");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = c.poll.id;
    AddPoll(c.poll);
    Link(id, 2);  // arranged: 乙 first
    Link(id, 1);
    // Votes run against the arranged order: 甲 has two and 乙 one, so sorting by votes would put 甲
    // first and give hidden counts away.
    Vote(id, 1);
    Vote(id, 1);
    Vote(id, 2);
    for (const TSiteVariant v : {TSiteVariant::Desktop, TSiteVariant::Mobile}) {
      const std::string b = service->BuildLoadPollReply(id, 0, stByVotes, v);
      const bool mobile = v == TSiteVariant::Mobile;
      EXPECT_EQ(b.find(TWebService::EndedText) != std::string::npos, c.ended) << b;
      EXPECT_EQ(b.find("CheckPost(" + std::to_string(id) + ",1)") == std::string::npos, c.ended)
          << b;
      EXPECT_EQ(Occurrences(b, " disabled"), c.ended ? 2u : 0u) << b;
      if (c.ended) {
        EXPECT_EQ(b.find(">查看结果</a>") != std::string::npos, c.results) << b;
      }
      const std::string two = mobile ? ">2 票<" : "<b>2</b>";
      EXPECT_EQ(b.find(two) != std::string::npos, c.counts) << b;
      // Hidden counts also remove the option to sort by votes; the two searches cover the desktop
      // and the mobile wording.
      EXPECT_EQ(b.find("value=0>按投票数排序") != std::string::npos ||
                    b.find(">按票数</option>") != std::string::npos,
                c.counts)
          << b;
      // Hidden counts: the organiser's order, not the votes'.
      if (!c.counts) {
        EXPECT_LT(b.find("乙"), b.find("甲")) << b;
      }
    }
  }
}

TEST_F(PollPageTest, TheClosingTimeIsNeverGreenAndTheBallotTurnsAtIt) {
  // Times are in days: 1.0 / 24 is one hour, so poll 7 is open and poll 8 ended an hour ago.
  AddPoll({.id = 7, .title = "t", .endDate = siteNow + 1.0 / 24});
  AddPoll({.id = 8, .title = "t", .endDate = siteNow - 1.0 / 24});
  EXPECT_EQ(service->BuildPollPage(7).find("color=green"), std::string::npos);
  EXPECT_NE(service->BuildPollPage(8).find("<font color=gray>(已于"), std::string::npos);
  AddTarget(1, "甲");
  Link(7, 1);
  EXPECT_EQ(service->BuildLoadPollReply(7, 0, stByVotes).find(TWebService::EndedText),
            std::string::npos);
  // Two hours on, poll 7 is one hour past its end. Nothing was written in between, so only the
  // clock can retire the kept ballot.
  siteNow += 2.0 / 24;  // past the closing time: the kept ballot is not used
  EXPECT_NE(service->BuildLoadPollReply(7, 0, stByVotes).find(TWebService::EndedText),
            std::string::npos);
}

}  // namespace
}  // namespace quorin
