/*
 * Checks the HTML of the public poll list as BuildPollList gives it, down to exact text, and the
 * pager that closes it. Most tests write polls through the fixture, build a page and count
 * separators or search for links to see which polls it shows and in what order. Later tests change
 * rows, files or a clock between two builds, to see when a kept list may still be served and when
 * it must be built again. The last one calls BuildPager alone, with no database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "WebFixture.h"
#include "core/DateTime.h"

namespace quorin {
namespace {

using test::Occurrences;

// Follows each poll in the list, so counting its occurrences counts the polls on a page.
const std::string kSeparator =
    "<tr><td height=30 colspan=2><table cellpadding=0 cellspacing=0 width=100% height=1 "
    "background=\"/Public/Images/Other/lineBg.gif\"><tr><td></td></tr></table></td></tr>\r\n";
// The pager with nowhere to go: four plain images without onclick.
const std::string kDisabledPager =
    "<img src=\"first-disabled.gif\"> <img src=\"prev-disabled.gif\"> <img "
    "src=\"next-disabled.gif\"> <img src=\"last-disabled.gif\">";

class PollListPageTest : public test::WebFixture {
 protected:
  // Each poll is created a day after the one before, so the highest number is the newest and comes
  // first: of 31 polls, p1 is the one left for page 2.
  void AddPolls(int n) {
    for (int i = 1; i <= n; ++i)
      AddPoll({.id = i, .title = "p" + std::to_string(i), .created = test::kSep9 + i});
  }
};

TEST_F(PollListPageTest, OnePollIsExact) {
  AddPoll({.id = 1,
           .title = "年度\r\n评选",
           .type = 1,
           .canRepost = 1,
           .introImage = "Attachment/Poll/1.jpg"});  // the file is missing
  AddPoll({.id = 2, .title = "offline", .active = 0});
  // Compared whole, so spaces and line ends count too. The line break in the title becomes <br>,
  // the missing picture falls back to IntroImage.jpg, the absent description gives 暂无简介, and the
  // offline poll leaves no trace, not even a separator.
  EXPECT_EQ(service->BuildPollList(1, 30),
            "<table width=\"600\" cellpadding=2 border=0>\r\n"
            "<tr><td rowspan=2 valign=top width=\"120\" style=\"padding-right:8px;\"><a "
            "href=Poll.htm?PollID=1><img src=\"IntroImage.jpg\" border=1 width=120 "
            "height=120></a></td>\r\n"
            "<td height=20><b><a href=Poll.htm?PollID=1>年度<br>评选</a></b>  <img "
            "src='PollType.gif' border=0> <img src='CanRepost.gif' border=0></td></tr>\r\n"
            "<tr><td valign=top>暂无简介\r\n"
            "<br><i><font color=green>2016/9/9 发布 身份验证,允许重投</font></i></td></tr>\r\n" +
                kSeparator + "</table>\r\n<div style=\"padding-top:10px;vertical-align:middle\">" +
                kDisabledPager + "</div>\r\n");
}

TEST_F(PollListPageTest, BadgesImagesAndDescriptions) {
  std::filesystem::create_directories(web / "Attachment" / "Poll");
  // Poll 3's picture has to exist on disk, or the list would show the default image for it as
  // well.
  test::WriteFile(web / "Attachment" / "Poll" / "3.jpg", "x");
  AddPoll({.id = 1, .title = "a", .type = 0, .canRepost = 1, .content = "x\r\n<b>y</b>"});
  AddPoll({.id = 2, .title = "b", .type = 1, .canRepost = 0});
  AddPoll({.id = 3, .title = "c", .introImage = "Attachment/Poll/3.jpg"});
  const std::string list = service->BuildPollList(1, 30);
  // Poll 1 allows a new ballot but has type 0, and neither the badge nor the words for it appear:
  // they show only along with type 1.
  EXPECT_NE(list.find("PollID=1>a</a></b>  </td></tr>\r\n<tr><td "
                      "valign=top>x<br><b>y</b>\r\n<br><i><font color=green>2016/9/9 发布</font>"),
            std::string::npos);
  EXPECT_NE(list.find("PollID=2>b</a></b>  <img src='PollType.gif' border=0> </td></tr>"),
            std::string::npos);
  EXPECT_NE(list.find("2016/9/9 发布 身份验证</font>"), std::string::npos);
  EXPECT_NE(list.find("<img src=\"Attachment/Poll/3.jpg\" border=1"), std::string::npos);
  // Polls 1 and 2 have no picture of their own; poll 3 does.
  EXPECT_EQ(Occurrences(list, "IntroImage.jpg"), 2u);
  // Same date: the higher number first.
  EXPECT_LT(list.find("PollID=3>"), list.find("PollID=2>"));
  EXPECT_LT(list.find("PollID=2>"), list.find("PollID=1>"));
}

TEST_F(PollListPageTest, NoPollOnlineGivesNothing) {
  AddPoll({.id = 1, .title = "off", .active = 0});
  // The answer is an empty string, without the table or the pager.
  EXPECT_EQ(service->BuildPollList(1, 30), "");
}

TEST_F(PollListPageTest, ThirtyPollsMakeOnePage) {
  AddPolls(30);
  const std::string list = service->BuildPollList(1, 30);
  EXPECT_EQ(Occurrences(list, kSeparator), 30u);
  EXPECT_NE(list.find("<div style=\"padding-top:10px;vertical-align:middle\">" + kDisabledPager +
                      "</div>"),
            std::string::npos);
  // The page selector comes only with a second page; 30 polls at 30 a page fill the first exactly.
  EXPECT_EQ(list.find("selPage"), std::string::npos);
}

TEST_F(PollListPageTest, ThirtyOnePollsMakeTwoPages) {
  AddPolls(31);
  const std::string first = service->BuildPollList(1, 30);
  EXPECT_EQ(Occurrences(first, kSeparator), 30u);
  EXPECT_LT(first.find("PollID=31>"), first.find("PollID=30>"));  // newest first
  // The closing '>' matters: "PollID=1" alone would also match polls 10 to 19, which are on this
  // page.
  EXPECT_EQ(first.find("PollID=1>"), std::string::npos);
  // With two pages, next and last both lead to page 2, and first and prev are disabled.
  EXPECT_NE(
      first.find(
          "<div style=\"float:left;padding-top:2px\"><img src=\"first-disabled.gif\"> <img "
          "src=\"prev-disabled.gif\"> <img src=\"next.gif\" style=\"cursor:pointer\" "
          "onclick=\"GetPolls(2);\"> <img src=\"last.gif\" style=\"cursor:pointer;\" "
          "onclick=\"GetPolls(2);\"></div><div style=\"float:left;\">&nbsp;<select "
          "size=\"1\" id=\"selPage\" "
          "onChange=\"GetPolls(this.options[this.options.selectedIndex].value)\"><option "
          "selected value=\"1\">第1页</option><option value=\"2\">第2页</option></select></div>"),
      std::string::npos);
  const std::string second = service->BuildPollList(2, 30);
  EXPECT_EQ(Occurrences(second, kSeparator), 1u);
  EXPECT_NE(second.find("PollID=1>p1</a>"), std::string::npos);
  EXPECT_EQ(service->BuildPollList(7, 30), second);  // beyond the end: the last page
  EXPECT_NE(second.find("<img src=\"first.gif\" style=\"cursor:pointer\" onclick=\"GetPolls(1);\"> "
                        "<img src=\"prev.gif\" style=\"cursor:pointer\" onclick=\"GetPolls(1);\"> "
                        "<img src=\"next-disabled.gif\"> <img src=\"last-disabled.gif\">"),
            std::string::npos);
  // Page numbers are brought into range at both ends: 0 gives page 1, as 7 gave page 2.
  EXPECT_EQ(service->BuildPollList(0, 30), first);
}

TEST_F(PollListPageTest, TheListFollowsEveryChangeAtOnce) {
  AddPolls(2);
  EXPECT_EQ(Occurrences(service->BuildPollList(1, 30), kSeparator), 2u);
  EXPECT_EQ(service->OnlinePollCount(), 2);
  // Through this connection.
  ASSERT_TRUE(votes->SetPollActive(1, 0));
  // The list was built just before this change, so a copy kept without regard to writes would
  // still show poll 1.
  EXPECT_EQ(service->BuildPollList(1, 30).find("PollID=1>"), std::string::npos);
  EXPECT_EQ(service->OnlinePollCount(), 1);
  // Through another one, as a second program on the folder would write.
  {
    TDBQuorin other(votes->FileName(), 1000, "", "k");  // the fixture's pass phrase
    ASSERT_TRUE(other.ExecSQL("update Poll set Title='renamed' where PollID=2"));
  }
  // On a server the other connection's write comes as a notification: a
  // moment later, not in the same instant (within a wide bound).
  const auto renamed = [&] {
    // Builds the list anew on each call, so the loop below asks the service again each time rather
    // than looking at old text.
    return service->BuildPollList(1, 30).find("PollID=2>renamed</a>") != std::string::npos;
  };
  // Waits at most 1000 times 10 ms, about ten seconds, and only on Postgres. With any other
  // database the loop ends before its first sleep, and the rename must show at the first look.
  for (int n = 0; n < 1000 && votes->IsPostgres() && !renamed(); ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(renamed());
  // An intro picture added later is shown at once, though the rows are kept.
  ASSERT_TRUE(votes->ExecSQL("update Poll set IntroImage='Attachment/Poll/2.jpg' where PollID=2"));
  // The row already names the picture but the file isn't there yet, so the default image stands
  // in.
  const std::string before = service->BuildPollList(1, 30);
  EXPECT_NE(before.find("src=\"IntroImage.jpg\""), std::string::npos);
  std::filesystem::create_directories(web / "Attachment" / "Poll");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the list is built again. No row changes here; only the file's presence can change the answer.
  std::ofstream(web / "Attachment" / "Poll" / "2.jpg") << "jpg";
  EXPECT_NE(service->BuildPollList(1, 30).find("src=\"Attachment/Poll/2.jpg\""), std::string::npos);
}

// The list is kept while nothing changes: until a closing time on it passes,
// and never when it shows intro pictures (those follow the files).
TEST_F(PollListPageTest, AKeptListTurnsWhenAClosingTimeOnItPasses) {
  double now = test::kSep9;
  // A second service over the same databases, whose clock reads the local variable by reference.
  // Moving `now` therefore moves the site's time without waiting.
  TWebService site(*votes, *misc, web, "Default", TSiteOptions{},
                   [&] { return JulianToDateTime(now); });
  site.ReloadTemplates();
  AddPoll({.id = 1, .title = "a", .endDate = test::kSep9 + 1});
  AddPoll({.id = 2, .title = "b", .endDate = test::kSep9 + 3});
  AddPoll({.id = 3, .title = "c"});
  // KeptPollListReply only looks for a kept page and gives null when there is none; PollListReply
  // is what builds and keeps it.
  EXPECT_EQ(site.KeptPollListReply(1), nullptr);
  const TCachedPagePtr open = site.PollListReply(1, 30);
  EXPECT_EQ(Occurrences(open->Html, "截止时间："), 2u);
  // Compares pointers, not text: the very same page object has to come back.
  EXPECT_EQ(site.PollListReply(1, 30), open);  // kept, not built again
  EXPECT_EQ(site.KeptPollListReply(1), open);
  EXPECT_EQ(site.KeptPollListReply(5), open);  // beyond the end: the last page
  EXPECT_NE(site.PollListReply(1, 10), open);  // another page size: built each time
  now = test::kSep9 + 2;                       // poll 1 closes
  // A list holds until the earliest closing time still ahead when it was built. That was poll 1's,
  // at kSep9 + 1, and the clock now stands at kSep9 + 2.
  EXPECT_EQ(site.KeptPollListReply(1), nullptr);
  const TCachedPagePtr closed = site.PollListReply(1, 30);
  // Poll 2 still shows its coming end at kSep9 + 3, while poll 1 has changed to the closed mark,
  // and poll 3 has no end at all.
  EXPECT_EQ(Occurrences(closed->Html, "截止时间："), 1u);
  EXPECT_EQ(Occurrences(closed->Html, "截止</font>"), 1u);
  EXPECT_EQ(site.KeptPollListReply(1), closed);
  ASSERT_TRUE(votes->ExecSQL("update Poll set IntroImage='Attachment/Poll/3.jpg' where PollID=3"));
  EXPECT_EQ(site.KeptPollListReply(1), nullptr);
  // The update by itself makes the earlier copy stale. Building once more separates the two
  // causes: if the list is still not kept after this, the reason is the picture it names.
  site.PollListReply(1, 30);
  EXPECT_EQ(site.KeptPollListReply(1), nullptr);
}

TEST(PagerTest, ButtonsForEachPosition) {
  const std::string f = "<img src=\"first.gif\" style=\"cursor:pointer\" onclick=\"G(1);\">";
  EXPECT_EQ(BuildPager(1, 1, "G"), kDisabledPager);
  // No pages at all give the same pager as a single page.
  EXPECT_EQ(BuildPager(0, 0, "G"), kDisabledPager);
  // The middle of three pages is the case where all four buttons are live and prev and next lead
  // to different pages, 1 and 3.
  const std::string middle = BuildPager(2, 3, "G");
  EXPECT_EQ(middle.find("<div style=\"float:left;padding-top:2px\">" + f +
                        " <img src=\"prev.gif\" style=\"cursor:pointer\" onclick=\"G(1);\"> <img "
                        "src=\"next.gif\" style=\"cursor:pointer\" onclick=\"G(3);\"> <img "
                        "src=\"last.gif\" style=\"cursor:pointer;\" onclick=\"G(3);\"></div>"),
            0u);
  EXPECT_NE(middle.find("<option value=\"1\">第1页</option><option selected "
                        "value=\"2\">第2页</option><option value=\"3\">第3页</option>"),
            std::string::npos);
  // BuildPager doesn't bring the page into range itself: past the end, even first and prev are
  // disabled. BuildPollList has to do so beforehand, which is why its page 7 of 2 has a working
  // way back.
  EXPECT_EQ(BuildPager(5, 3, "G").find("<div style=\"float:left;padding-top:2px\">" +
                                       kDisabledPager + "</div>"),
            0u);
}

}  // namespace
}  // namespace quorin
