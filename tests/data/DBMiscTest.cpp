/*
 * Pins the template store: its schema, the rows of a fresh file, how pages are looked up, and how
 * a further set of pages is added. The fixture creates a new store for each of its tests, and the
 * expected page contents come from the embedded templates, so rows and templates are compared with
 * each other. The embedded pages are also searched for the ids, calls and placeholders they must
 * carry. Several checks go by position, so the order of the embedded pages is part of what is
 * fixed here.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "data/DBMisc.h"
#include "data/SeedTemplates.h"

namespace quorin {
namespace {

// Compared character by character, so the doubled blanks before some NOT NULLs count.
const char* const kExpectedSchema[] = {
    "CREATE TABLE [DBVersion] ([DBVersionID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[Name] "
    "VARCHAR(20) NOT NULL,[MainVersion] INTEGER NOT NULL,[SubVersion] INTEGER NOT "
    "NULL,[UpdateDate] REAL NOT NULL);",
    "CREATE TABLE [WebPage] ([WebPageID] INTEGER  NOT NULL PRIMARY KEY "
    "AUTOINCREMENT,[TemplateName] NVARCHAR(20)  NOT NULL,[Filename] NVARCHAR(50)  NOT "
    "NULL,[Content] TEXT  NULL,[CreateDate] REAL  NOT NULL);"};

// The order is that of SeedTemplates and of the row numbers: Poll.htm, at index 5 here, is row 6.
const char* const kPages[] = {"Default.htm",      "Login.htm", "Register.htm",  "UserInfo.htm",
                              "UserVoteInfo.htm", "Poll.htm",  "PollStats.htm", "About.htm"};

// Gives each test a store in a folder of its own. Members are destroyed in reverse order, so db_
// goes first, while the log capture and the folder still exist; keep it declared last.
class DBMiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDBMisc>(dir_.File("Misc.db"), 1000, "", "k");
    db_->CreateSchema();
  }
  test::TTempDir dir_;
  test::TLogCapture log_;
  std::unique_ptr<TDBMisc> db_;
};

TEST_F(DBMiscTest, SchemaIsExact) {
  // The positions 1 and 3 are fixed: a statement put in before them in SchemaStatements breaks
  // these two lines though the tables are unchanged.
  EXPECT_EQ(std::string(TDBMisc::SchemaStatements[1]), kExpectedSchema[0]);
  EXPECT_EQ(std::string(TDBMisc::SchemaStatements[3]), kExpectedSchema[1]);
  // SQLite keeps the text of a CREATE statement without its final semicolon, so one is added
  // before comparing.
  EXPECT_EQ(db_->QueryString("select sql from sqlite_master where name='WebPage'") + ";",
            kExpectedSchema[1]);
  // Creating the schema must not log a message, even when the tables come out right.
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(DBMiscTest, FreshStoreHoldsTheVersionRowAndEightPagesInOrder) {
  auto v = db_->Query("select Name, MainVersion, SubVersion from DBVersion");
  ASSERT_EQ(v.RowCount(), 1);
  EXPECT_EQ(v.FieldAsString(0), "Misc");
  EXPECT_EQ(v.FieldAsInteger(1), 1);
  EXPECT_EQ(v.FieldAsInteger(2), 0);

  auto t = db_->Query(
      "select WebPageID, TemplateName, Filename, Content, CreateDate, "
      "julianday(date('2016-09-09','localtime')) as D9, "
      "julianday(date('2016-09-08','localtime')) as D8 from WebPage order by WebPageID");
  // ASSERT, since the loop below indexes kPages with the row's number.
  ASSERT_EQ(t.RowCount(), 8);
  for (int i = 0; i < 8; t.Next(), ++i) {
    EXPECT_EQ(t.FieldAsInteger("WebPageID"), i + 1);
    EXPECT_EQ(t.FieldAsString("TemplateName"), "Default");
    EXPECT_EQ(t.FieldAsString("Filename"), kPages[i]);
    EXPECT_EQ(t.FieldAsString("Content"), SeedTemplates()[static_cast<size_t>(i)].Content);
    // The first page carries 9 September 2016, the other seven the day before. SQLite works out
    // the expected days in the same query: date(..., 'localtime') reads midnight as UTC, so west
    // of Greenwich both fall a day earlier, and the exact comparison of doubles still holds.
    EXPECT_EQ(t.FieldAsDouble("CreateDate"), t.FieldAsDouble(i == 0 ? "D9" : "D8")) << kPages[i];
  }
}

TEST_F(DBMiscTest, LookupIsCaseSensitiveAndTakesTheFirstRow) {
  EXPECT_EQ(db_->LoadTemplate("Poll.htm"), SeedTemplates()[5].Content);
  // A name that differs in case is a miss, and a miss gives an empty string, not an error.
  EXPECT_EQ(db_->LoadTemplate("poll.htm"), "");
  EXPECT_EQ(db_->LoadTemplate("Missing.htm"), "");
  // Both kinds of quote, CR LF and Chinese text have to come back unchanged; the text is bound as
  // a parameter, so the quotes need no escaping.
  const std::string odd = "<p class=\"x\">\r\n投票 ' \"\r\n</p>";
  ASSERT_TRUE(db_->ExecSQL(
      "insert into WebPage (TemplateName, Filename, Content, CreateDate) values ('Default', "
      "'Extra.htm', ?1, 0)",
      {odd}));
  // The table has no unique key on the name, so a second row of the same name is accepted, and the
  // lookup must still give the earlier one.
  ASSERT_TRUE(db_->ExecSQL(
      "insert into WebPage (TemplateName, Filename, Content, CreateDate) values ('Default', "
      "'Extra.htm', 'second', 0)"));
  EXPECT_EQ(db_->LoadTemplate("Extra.htm"), odd);
}

TEST(SeedTemplatesTest, PagesAreCompleteAndUseCrLf) {
  // The entries stand in the order of SeedTemplates, as the loop below pairs them by index.
  struct Page {
    const char* name;
    std::vector<std::string> needs;
  } pages[] = {
      {"Default.htm",
       {"onload=\"GetPolls(1)\"", "id=\"PollList\"", "src=\"Logo.gif\"", "logo.ico"}},
      {"Login.htm",
       {"<form>", "id=\"Username\"", "id=\"Password\"", "Login();return false;", "in-over.gif",
        "Login-Title.gif"}},
      {"Register.htm",
       {"class=\"RegTable\"", "id=\"AgainPassword\"", "格式：2016-5-26",
        "UserRegister();return false;", "id=\"IP\"", "face-2.gif"}},
      {"UserInfo.htm",
       {"./style.css", "#用户名#", "value=\"#姓名#\"", "#男#", "#头像2#", ">#个人说明#</textarea>",
        "格式：2012-5-31", "UserInfo();return false;"}},
      {"UserVoteInfo.htm",
       {"GetUserPollInfo(1);", "<form id=\"Form1\" method=\"post\">", "id=\"PollList\"",
        "id=\"divDetail\""}},
      {"Poll.htm",
       {"onload=\"LoadPoll()\"", "<form id=\"PollForm\">", "<b>#正文标题#</b>", "id=\"divPoll\"",
        "id=\"PollID\" name=\"PollID\" value=\"#ID#\"", "id=\"txtDetail\"", "id=\"divBG\""}},
      {"PollStats.htm",
       {"onload=\"LoadPollStats()\"", "\r\n#动态脚本#\r\n<script", "id=\"divPollStats\"",
        "value=\"#PollID#\""}},
      {"About.htm",
       {"SetTabs(5,5);", "id=\"menubar\"", "id=\"menu5\"", "id=\"content5\"", "SetTabs(1,5);",
        "lineBg.gif"}},
  };
  const auto& seeds = SeedTemplates();
  // ASSERT, because a ninth template would read past the end of pages.
  ASSERT_EQ(seeds.size(), 8u);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string text(seeds[i].Content);
    EXPECT_EQ(seeds[i].FileName, pages[i].name);
    // 7 is the length of "<title>", so the first placeholder of the title must follow the tag
    // directly. If both were absent, the right side would wrap round to 6 and the check would
    // still fail.
    EXPECT_EQ(text.find("#标题#"), text.find("<title>") + 7) << pages[i].name;
    for (const char* common :
         {"#顶部导航#", "#用户信息#", "charset=gb2312",
          "<script type=\"text/javascript\" src=\"/Template/Default/inc\"></script>", "</html>"})
      EXPECT_NE(text.find(common), std::string::npos) << pages[i].name << ": " << common;
    for (const auto& need : pages[i].needs)
      EXPECT_NE(text.find(need), std::string::npos) << pages[i].name << ": " << need;
    // About.htm is the one page without the two overlays. Comparing for equality checks both
    // directions: the others must have them and this one must not.
    const bool overlays = std::string(pages[i].name) != "About.htm";
    EXPECT_EQ(text.find("id=\"divLoading\"") != std::string::npos, overlays) << pages[i].name;
    EXPECT_EQ(text.find("id=\"tblMessage\"") != std::string::npos, overlays) << pages[i].name;
    // Goes from one line feed to the next and wants a carriage return before it. The test of at >
    // 0 comes first, so a line feed at the very start is reported instead of read in front of the
    // text.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << pages[i].name << " has a bare LF at " << at;
  }
}

TEST_F(DBMiscTest, ASetShippedLaterIsAddedOnceAndAnOwnSetOfThatNameIsKept) {
  EXPECT_EQ(db_->TemplateNames(), std::vector<std::string>{"Default"});
  ASSERT_TRUE(db_->AddTemplateSet(MobileTemplateName, MobileTemplates()));
  // A second call finds the set there and returns false; the count of 16, eight pages of each set,
  // shows that it added no rows.
  EXPECT_FALSE(db_->AddTemplateSet(MobileTemplateName, MobileTemplates()));  // there already
  EXPECT_EQ(db_->QueryInt64("select count(*) from WebPage"), 16);
  EXPECT_EQ(db_->TemplateNames(), (std::vector<std::string>{"Default", "Mobile"}));
  for (const TEmbeddedFile& page : MobileTemplates()) {
    EXPECT_EQ(db_->LoadTemplate("Mobile", page.FileName), page.Content) << page.FileName;
    // A lookup without a set's name keeps answering from Default after Mobile has been added.
    EXPECT_NE(db_->LoadTemplate(page.FileName), page.Content) << page.FileName;  // Default's
  }

  // An administrator's own pages under that name stay as they are.
  test::TTempDir other;
  TDBMisc own(other.File("Misc.db"), 1000, "", "k");
  own.CreateSchema();
  ASSERT_TRUE(own.ExecSQL(
      "insert into WebPage (TemplateName, Filename, Content, CreateDate) values ('Mobile', "
      "'Poll.htm', 'mine', 0)"));
  // One page under the name is enough to keep the shipped set out. The set is not filled up with
  // the seven missing pages either, so the count stays 1.
  EXPECT_FALSE(own.AddTemplateSet(MobileTemplateName, MobileTemplates()));
  EXPECT_EQ(own.QueryInt64("select count(*) from WebPage where TemplateName='Mobile'"), 1);
  EXPECT_EQ(own.LoadTemplate("Mobile", "Poll.htm"), "mine");
  // The refusals are ordinary results: the captured log is still empty after them.
  EXPECT_TRUE(log_.Messages().empty());
}

TEST(SeedTemplatesTest, ThePagesForPhonesAreHtml5WithTheNamesTheScriptReads) {
  // Keyed by file name, so unlike the desktop pages these may stand in any order.
  const std::map<std::string, std::vector<std::string>> needs = {
      {"Default.htm", {"onload=\"GetPolls(1)\"", "id=\"PollList\""}},
      {"Login.htm",
       {"<label for=\"Username\">", "id=\"Username\"", "<label for=\"Password\">",
        "id=\"Password\"", "Login();"}},
      {"Register.htm",
       {"id=\"Username\"", "id=\"AgainPassword\"", "name=\"Sex\"", "id=\"Photo\"", "id=\"IP\"",
        "UserRegister();", "<label for=\"Birthday\">"}},
      {"UserInfo.htm",
       {"#用户名#", "value=\"#姓名#\"", "#男#", "#头像2#", ">#个人说明#</textarea>",
        "id=\"OldPassword\"", "UserInfo();"}},
      {"UserVoteInfo.htm", {"GetUserPollInfo(1);", "id=\"PollList\"", "id=\"divDetail\""}},
      {"Poll.htm",
       {"#分享信息#", "onload=\"LoadPoll()\"", "<form id=\"PollForm\"", "#正文标题#",
        "id=\"divPoll\"", "id=\"PollID\" name=\"PollID\" value=\"#ID#\"", "id=\"txtDetail\""}},
      {"PollStats.htm",
       {"onload=\"LoadPollStats()\"", "#动态脚本#", "id=\"divPollStats\"", "value=\"#PollID#\""}},
      {"About.htm", {"<h2>"}},
  };
  const auto& pages = MobileTemplates();
  ASSERT_EQ(pages.size(), 8u);
  for (const TEmbeddedFile& page : pages) {
    const std::string text(page.Content);
    const std::string name(page.FileName);
    // ASSERT, because needs.at below would throw for a name that is not in the map.
    ASSERT_TRUE(needs.contains(name)) << name;
    // The first entry spans a line break, so the doctype must be followed by CR LF and the html
    // tag with its language. Each phone page has to carry both overlays, About.htm included, which
    // is without them in the desktop set.
    for (const char* common :
         {"<!DOCTYPE html>\r\n<html lang=\"zh-CN\">", "<meta charset=\"gb2312\">",
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
          "<meta name=\"description\"", "<title>#标题#</title>", "#顶部导航#", "#用户信息#",
          "#切换版本#", "<script src=\"/Template/Default/inc\"></script>", "id=\"divLoading\"",
          "id=\"tblMessage\"", "</html>"})
      EXPECT_NE(text.find(common), std::string::npos) << name << ": " << common;
    for (const std::string& need : needs.at(name))
      EXPECT_NE(text.find(need), std::string::npos) << name << ": " << need;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << name << " has a bare LF at " << at;
  }
}

}  // namespace
}  // namespace quorin
