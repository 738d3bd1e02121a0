/*
 * Checks the statistics a poll shows: exact HTML, rounding, refusals, the countdown script, the
 * cut at a thousand voters, and how long a built body is kept. A test seeds polls, targets, links
 * and votes through the fixture, then asks `service` for a body or page and compares text. The row
 * helpers rebuild the expected markup from places, counts and times. The fixture's clock stands
 * still unless a test moves `siteNow`, which makes the printed times predictable.
 */
#include <gtest/gtest.h>

#include "WebFixture.h"

namespace quorin {
namespace {

using test::kSep9;

// Ends in the fixture clock's time, 8:05:03 with no leading zeros, so it matches a body only while
// `siteNow` keeps its starting value.
const std::string kHeader =
    "<table align=\"center\"><tr><td align=\"right\"><img src=\"print.gif\" title=\"打印\" "
    "align=\"absmiddle\" style=\"cursor:pointer\" onclick=\"Preview();\"> <img "
    "src=\"refresh.gif\" title=\"刷新\" align=\"absmiddle\" style=\"cursor:pointer\" "
    "onclick=\"LoadPollStats();return false;\"> 2016/9/9 8:05:03</td></tr><tr><td "
    "height=\"4px\"></td></tr>";
const std::string kVoterHead =
    "<table class=\"myTable\"><tr style=\"background-color:#336699;color:white\"><td "
    "style=\"width:30px;\"><b>编号</b></td><td style=\"width:70px;\"><b>投票人</b></td><td "
    "style=\"width:180px;\"><b>IP地址</b></td><td "
    "style=\"width:180px;\"><b>投票时间</b></td></tr>";
const std::string kToTop =
    "</b></td><td width=\"30px\" align=\"right\"><a href=\"#Top\"><img src=\"ToTop.gif\" "
    "border=\"0\"></a></td></tr></table><br>";

// `k` is the place in the list, printed as the number and used as the link to the detail block of
// the same place. Places 1 to 3 are red whatever their votes. The total after the slash is fixed
// at 4, so the row suits only a poll with four votes.
std::string SummaryRow(int k, const std::string& name, int v, int width, const std::string& pct) {
  const std::string ks = std::to_string(k), vs = std::to_string(v);
  const std::string head =
      k <= 3 ? "<tr><td><b><font color=red>" + ks + ".<a href=\"#" + ks + "\"><font color=red>" +
                   name + "</font></a> " + vs + "</font></b>/4"
             : "<tr><td><b>" + ks + ".<a href=\"#" + ks + "\"><font color=black>" + name +
                   "</font></a> " + vs + "</b>/4";
  return head + "</td><td style=\"padding-left:5px;\"><img src=\"bar.gif\" width=" +
         std::to_string(width) + " height=14 align=\"absmiddle\"> " + pct + "</td></tr>";
}

// The anchor named `k` is where SummaryRow's link lands, while `target` is the target's own
// number, handed to the script together with poll 7. Both that poll and the total of 4 are fixed
// in the text. The bold tag opened here is closed by kToTop.
std::string DetailHead(int k, int target, const std::string& name, int v, const std::string& pct) {
  const std::string ks = std::to_string(k), vs = std::to_string(v);
  const std::string link =
      ".<a href=\"#ViewTarget\" onclick=\"GetTargetDetail(7," + std::to_string(target) + ")\">";
  std::string h = "<br><table width=\"100%\" align=\"center\"><tr><td><b>";
  if (k <= 3)
    h += "<font color=red><a name=\"" + ks + "\"><font color=red>" + ks + "</font></a>" + link +
         "<font color=red>" + name + "</font></a> " + vs + "</font>/4";
  else
    h += "<a name=\"" + ks + "\"><font color=black>" + ks + "</font></a>" + link +
         "<font color=black>" + name + "</font></a> " + vs + "/4";
  return h + " " + pct + kToTop;
}

std::string VoterRow(int n, const std::string& voter, const std::string& when) {
  return "<tr><td>" + std::to_string(n) + "</td><td>" + voter +
         "</td><td>***.***.***.***</td><td>" + when + "</td></tr>";
}

class StatsPageTest : public test::WebFixture {};

// Four votes split 2, 1, 1, 0. Bars are scaled to the leading target, not to the total: A gets the
// full 250 for its 50%, and B gets 1/2 of 250 = 125 for its 25%. D has no votes but still a bar of
// width 0, and its detail block has no voter table.
TEST_F(StatsPageTest, BodyIsExact) {
  AddPoll({.id = 7, .title = "年度\r\n评选"});
  AddTarget(30, "A");
  AddTarget(20, "B");
  AddTarget(10, "C");
  AddTarget(5, "D");
  for (int t : {30, 20, 10, 5}) Link(7, t);
  AddUser(3, "li", "");
  // Times are in days, so a minute is 1/1440. The later vote must come out first, numbered 2, at
  // 8:06:03.
  const double minute = 1.0 / 1440;
  // User 0 is listed as 访客, user 3 as a link with the name, and user 5, who does not exist, with
  // an empty cell.
  Vote(7, 30, 0, "192.168.1.9", kSep9);
  Vote(7, 30, 5, "192.168.1.10", kSep9 + minute);  // no such user
  Vote(7, 20, 3, "10.0.0.3", kSep9);
  Vote(7, 10, 0, "10.0.0.4", kSep9);
  const std::string body = service->BuildStatsBody(7, false, stByVotes);
  EXPECT_EQ(
      body,
      kHeader +
          "<tr><td><!--startprint--><table><tr><td><table cellspacing=\"2px\" "
          "align=\"left\"><tr><td height=\"32px\" colspan=\"2\"><a "
          "href=\"Poll.htm?PollID=7\" target=_blank>年度<br>评选</a> 2016/9/9</td></tr>" +
          SummaryRow(1, "A", 2, 250, "50%") + SummaryRow(2, "B", 1, 125, "25%") +
          SummaryRow(3, "C", 1, 125, "25%") + SummaryRow(4, "D", 0, 0, "0%") +
          "</table></td></tr><tr><td>" + DetailHead(1, 30, "A", 2, "50%") + kVoterHead +
          VoterRow(2, "", "2016/9/9 8:06:03") + VoterRow(1, "访客", "2016/9/9 8:05:03") +
          "</table><br>" + DetailHead(2, 20, "B", 1, "25%") + kVoterHead +
          VoterRow(1, "<a href=\"#\" onclick=\"GetUserDetail(3)\">li</a>", "2016/9/9 8:05:03") +
          "</table><br>" + DetailHead(3, 10, "C", 1, "25%") + kVoterHead +
          VoterRow(1, "访客", "2016/9/9 8:05:03") + "</table><br>" +
          DetailHead(4, 5, "D", 0, "0%") + "<br>" +
          "</td></tr></table><!--endprint--></td></tr></table>");
  EXPECT_EQ(body.find("192.168"), std::string::npos);
}

TEST_F(StatsPageTest, NoVotesNoBarsAndRedByName) {
  AddPoll({.id = 7, .title = "t"});
  for (int i = 1; i <= 4; ++i) {
    // Names run from b to e, so sorting by name puts d third, the last red place, and e fourth,
    // the first black one.
    AddTarget(i, std::string(1, char('a' + i)));
    Link(7, i);
  }
  const std::string body = service->BuildStatsBody(7, false, stByName);
  EXPECT_EQ(body.find("bar.gif"), std::string::npos);
  // A printed percentage is followed directly by a closing tag. Searching for a bare percent sign
  // would hit the 100% widths of the detail tables.
  EXPECT_EQ(body.find("%</"), std::string::npos);
  EXPECT_EQ(body.find("myTable"), std::string::npos);
  EXPECT_NE(body.find("<tr><td><b><font color=red>3.<a href=\"#3\"><font color=red>d</font></a> "
                      "0</font></b>/0</td><td style=\"padding-left:5px;\"></td></tr>"),
            std::string::npos);
  EXPECT_NE(body.find("<tr><td><b>4.<a href=\"#4\"><font color=black>e</font></a> 0</b>/0"),
            std::string::npos);
}

// Votes of 1, 3 and 4 make 8, with 4 as the longest bar. 250 * 1/4 = 62.5 becomes 62 and 250 * 3/4
// = 187.5 becomes 188, so these halves go to the even number; rounding them up would give 63.
// Percentages show a decimal where there is one, as in 1/8 = 12.5%, and none for 50%.
TEST_F(StatsPageTest, RoundingOfBarsAndPercentages) {
  AddPoll({.id = 7, .title = "t"});
  AddTarget(1, "a");
  AddTarget(2, "b");
  AddTarget(3, "c");
  for (int t : {1, 2, 3}) Link(7, t);
  Vote(7, 1);
  for (int i = 0; i < 3; ++i) Vote(7, 2);
  for (int i = 0; i < 4; ++i) Vote(7, 3);
  const std::string body = service->BuildStatsBody(7, false, stByNumber);
  EXPECT_NE(body.find("width=62 height=14 align=\"absmiddle\"> 12.5%"), std::string::npos);
  EXPECT_NE(body.find("width=188 height=14 align=\"absmiddle\"> 37.5%"), std::string::npos);
  EXPECT_NE(body.find("width=250 height=14 align=\"absmiddle\"> 50%"), std::string::npos);
}

TEST_F(StatsPageTest, PollWithoutTargetsRefusedAndMissing) {
  AddPoll({.id = 7, .title = "t"});
  AddPoll({.id = 8, .title = "secret", .canViewStats = 0});
  EXPECT_EQ(service->BuildStatsBody(7, false, stByVotes),
            kHeader +
                "<tr><td><!--startprint--><table><tr><td><table cellspacing=\"2px\" "
                "align=\"left\"><tr><td height=\"32px\" colspan=\"2\"><a "
                "href=\"Poll.htm?PollID=7\" target=_blank>t</a> 2016/9/9</td></tr>"
                "</table></td></tr><tr><td></td></tr></table><!--endprint--></td></tr></table>");
  // A poll whose statistics may not be seen answers with a code, and a poll that does not exist
  // with an empty string, so a caller can tell the two apart.
  EXPECT_EQ(service->BuildStatsBody(8, false, stByVotes), "803");
  EXPECT_EQ(service->BuildStatsBody(9, false, stByVotes), "");
  // The same poll and order were built without refresh above, so a body must not be shared across
  // this flag. The timer's 5000 milliseconds match the 5 shown as the countdown's start.
  const std::string auto_ = service->BuildStatsBody(7, true, stByVotes);
  EXPECT_NE(auto_.find("id=\"chkAutoRefresh\""), std::string::npos);
  EXPECT_NE(auto_.find("iid=setInterval(LoadPollStats,5000)"), std::string::npos);
  EXPECT_NE(auto_.find("&nbsp;5&nbsp;</div>"), std::string::npos);
}

// The page keeps the title's line break as it is, while the statistics body turns it into a br
// tag.
TEST_F(StatsPageTest, PageWithAndWithoutCountdown) {
  AddPoll({.id = 7, .title = "年度\r\n评选"});
  const std::string plain = service->BuildStatsPage(7, false);
  EXPECT_NE(plain.find("<title>Varneq投票在线 - 统计报表 - 年度\r\n评选</title>"),
            std::string::npos);
  EXPECT_NE(plain.find("<b><img src=\"poll.gif\" align=absmiddle> 【统计报表】年度\r\n评选</b>"),
            std::string::npos);
  EXPECT_NE(plain.find("value=\"7\""), std::string::npos);
  EXPECT_EQ(plain.find("#动态脚本#"), std::string::npos);
  EXPECT_EQ(plain.find("RefreshTime"), std::string::npos);
  const std::string countdown = service->BuildStatsPage(7, true);
  EXPECT_NE(
      countdown.find(
          "<script type=\"text/javascript\">iid=0;iid1=0;automode=false;timefade=0;function "
          "RefreshTime(){timefade++;var "
          "t=5-timefade;if(t<0)t=0;document.getElementById(\"timefade\").innerHTML=\"&nbsp;\"+t+\"&"
          "nbsp;\";}</script>\r\n<script type=\"text/javascript\" src=\"/Template/Default/inc\">"),
      std::string::npos);
  EXPECT_EQ(service->BuildStatsPage(9, true), "");
}

TEST_F(StatsPageTest, ATargetListsItsNewestThousandVotersAndCountsTheRest) {
  AddPoll({.id = 7, .title = "大"});
  AddTarget(5, "甲");
  AddTarget(6, "乙");
  Link(7, 5);
  Link(7, 6);
  // 1,005 votes for target 5, a second apart, the newest last; 2 for target 6.
  ASSERT_TRUE(
      votes->ExecSQL("with recursive n(i) as (select 1 union all select i+1 from n where i<1005) "
                     "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) "
                     "select 7,5,0,'1.1.1.1',?1+i/86400.0 from n",
                     {test::kSep9}));
  // Two votes keep target 6 behind target 5 when sorting by votes, so the first voter table in the
  // body is target 5's.
  Vote(7, 6);
  Vote(7, 6);
  const std::string body = service->BuildStatsBody(7, false, stByVotes);
  const std::string first = body.substr(body.find(kVoterHead));
  EXPECT_EQ(test::Occurrences(body, "***.***.***.***"), 1000u + 2);
  // Numbered from 1,005 down: the newest voter first, the oldest five left out.
  EXPECT_EQ(first.find(kVoterHead + VoterRow(1005, "访客", "2016/9/9 8:21:48")), 0u);
  // 1,005 votes less 1,000 rows leaves 5 unlisted, so the last number shown is 6, cast 6 seconds
  // after 8:05:03.
  EXPECT_NE(first.find(VoterRow(6, "访客", "2016/9/9 8:05:09") +
                       "<tr><td colspan=\"4\">另有 5 位投票人未列出</td></tr></table>"),
            std::string::npos);
  EXPECT_EQ(first.find(VoterRow(5, "访客", "2016/9/9 8:05:08")), std::string::npos);
  EXPECT_EQ(test::Occurrences(body, "位投票人未列出"), 1u);  // target 6 shows both
}

TEST_F(StatsPageTest, BodiesAreKeptUntilAVoteChangesThem) {
  AddPoll({.id = 7, .title = "七"});
  AddTarget(5, "甲");
  Link(7, 5);
  Vote(7, 5);
  const std::string before = service->BuildStatsBody(7, false, stByVotes);
  EXPECT_EQ(service->CachedPageCount(), 1u);
  EXPECT_EQ(service->BuildStatsBody(7, false, stByVotes), before);
  // Nothing is cleared by hand afterwards: the vote by itself must make the kept body stale.
  Vote(7, 5);
  const std::string after = service->BuildStatsBody(7, false, stByVotes);
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("甲</font></a> 2</font>/2"), std::string::npos);
  // Sort types beyond 2 are built each time and never kept.
  for (int sort = 3; sort < 256; ++sort)
    service->BuildStatsBody(7, sort % 2 == 0, static_cast<TSortType>(sort));
  // Still one: the rebuilt body took the place of the stale one, and none of the 253 sort values
  // tried in the loop added an entry.
  EXPECT_EQ(service->CachedPageCount(), 1u);
}

// Results kept for the end: "807" until the poll ends (not kept, so the
// results show the moment it does), the statistics once it has.
TEST_F(StatsPageTest, ResultsKeptForTheEndShowWhenThePollEnds) {
  AddPoll({.id = 7, .title = "t", .canViewStats = StatsAfterClosing, .endDate = siteNow + 0.5});
  AddTarget(1, "甲");
  Link(7, 1);
  Vote(7, 1);
  for (const TSiteVariant v : {TSiteVariant::Desktop, TSiteVariant::Mobile}) {
    EXPECT_EQ(service->StatsBody(7, false, stByVotes, v)->Html, TWebService::ResultsLaterReply);
  }
  // One day passes the end, which was half a day ahead. Nothing is written in between, so no vote
  // or edit could have cleared a kept 807.
  siteNow += 1;
  for (const TSiteVariant v : {TSiteVariant::Desktop, TSiteVariant::Mobile}) {
    EXPECT_NE(service->StatsBody(7, false, stByVotes, v)->Html.find("甲"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorin
