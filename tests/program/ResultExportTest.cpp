// A poll's result as CSV: read back by an RFC 4180 reader, and the same
// bytes from quorind --export while a program holds the folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "QuietUi.h"
#include "TestSupport.h"
#include "core/DateTime.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "program/editing/ResultExport.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using TRows = std::vector<std::vector<std::string>>;

// RFC 4180: records end with CR LF; a quoted field may hold commas, CR LF
// and doubled quotes. An empty line is a record with one empty field.
TRows ReadCsv(const std::string& text) {
  // Starts with one record holding one empty field, and each CR LF opens another such record.
  // "a,b\r\n" thus becomes {"a","b"} and {""}, and the last one is dropped at the end.
  TRows rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Fetched anew for every character, because adding a field or a record can move the strings
    // and leave an older reference dangling.
    std::string& field = rows.back().back();
    if (quoted) {
      // Inside quotes, two quotes stand for one: the second is appended and skipped, so it cannot
      // close the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Skips the LF of the pair. A CR without an LF after it is kept as data.
      ++i;
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "an open quote at the end";
  // Text that lacks the final CR LF would lose its last real record here, so the comparison in the
  // test would catch a missing line end.
  rows.pop_back();  // after the last CR LF
  return rows;
}

// Keeps one program open on a poll with three targets and three votes for the whole of each test.
// The votes go to targets 2, 2 and 1, so the order by votes differs from the order by ID, and
// target 3 has none.
class ResultExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORIN_DB_PASSPHRASE", "export key", 1);
    TStartUpOptions options;
    options.Home = home.Path();
    options.MaintenanceOnly = true;  // holds the folder, starts no service
    ASSERT_TRUE(program.StartUp(options, ui));
    TDBQuorin& db = *program.Votes();
    ASSERT_TRUE(db.ExecSQL("insert into Poll (PollID,Title,Active,CreateDate) values (1,'p',1,0)"));
    // One name each with a comma, quotes and a line break, the characters that force a CSV field
    // into quotes.
    const char* names[] = {"甲,乙", "say \"hi\"", "two\r\nlines"};
    for (int t = 1; t <= 3; ++t) {
      ASSERT_TRUE(db.ExecSQL("insert into Target (TargetID,Name) values (?1,?2)",
                             {int64_t{t}, std::string(names[t - 1])}));
      ASSERT_TRUE(
          db.ExecSQL("insert into JoinTarget (PollID,TargetID) values (1,?1)", {int64_t{t}}));
    }
    // Only bob gets a row in User. The guest votes carry UserID 0, which matches no user and is
    // exported as 访客.
    ASSERT_TRUE(
        db.ExecSQL("insert into User (UserID,Username,Password,Name,CreateDate) values "
                   "(7,'bob','','鲍勃',0)"));
    // Target 2 gets two votes (the guest's and bob's), target 1 one.
    for (auto [target, user, when] :
         {std::tuple{2, 0, 2457640.5}, {2, 7, 2457641.5}, {1, 0, 2457642.5}})
      ASSERT_TRUE(
          db.ExecSQL("insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
                     "(1,?1,?2,'10.1.2.3',?3)",
                     {int64_t{target}, int64_t{user}, when}));
  }
  void TearDown() override { program.ShutDown(false); }
  std::string Csv(bool withVotes) {
    std::ostringstream out;
    std::string error;
    EXPECT_TRUE(WritePollResultCsv(*program.Votes(), 1, withVotes, out, error)) << error;
    return out.str();
  }

  test::TTempDir home;
  test::TQuietUi ui;
  TProgram program;
};

TEST_F(ResultExportTest, ReadsBackWithEveryAwkwardName) {
  const std::string csv = Csv(true);
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);  // the byte-order mark
  // The mark takes three bytes; left in place, they would become part of the first heading.
  const TRows rows = ReadCsv(csv.substr(3));
  // Builds the expected time with the program's own conversion, so the test does not fix a date
  // format.
  const auto at = [](double julian) { return FormatDateTime(JulianToDateTime(julian)); };
  const TRows expected = {
      {"名次", "名称", "票数", "比例"},
      {"1", "say \"hi\"", "2", "66.67%"},
      {"2", "甲,乙", "1", "33.33%"},
      {"3", "two\r\nlines", "0", "0%"},
      {""},
      {"投票对象", "投票人", "IP地址", "投票时间"},
      {"say \"hi\"", "鲍勃", "***.***.***.***", at(2457641.5)},
      {"say \"hi\"", "访客", "***.***.***.***", at(2457640.5)},
      {"甲,乙", "访客", "***.***.***.***", at(2457642.5)},
  };
  EXPECT_EQ(rows, expected);
  // Without the votes: the first table alone.
  EXPECT_EQ(ReadCsv(Csv(false).substr(3)), TRows(expected.begin(), expected.begin() + 4));
  std::ostringstream none;
  std::string error;
  EXPECT_FALSE(WritePollResultCsv(*program.Votes(), 99, true, none, error));
  EXPECT_EQ(error, "投票不存在：99");
}

TEST_F(ResultExportTest, QuorindWritesTheSameBytesBesideARunningProgram) {
  const fs::path file = home.Path() / "result.csv";
  // The fixture's StartUp removed the pass phrase from the environment, so the command sets it for
  // the child. Under umask 022 a file created in the usual way would be readable by others, which
  // gives the permission check its point. Error output joins the pipe to be shown on failure.
  const std::string command = std::string("umask 022; QUORIN_DB_PASSPHRASE='export key' ") +
                              QUORIND_PATH + " --home '" + home.Path().string() + "' --export 1 '" +
                              file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The pipe was read to its end first, so the child cannot block on a full one. pclose returns a
  // wait status, not the bare exit code.
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(test::ReadFile(file), Csv(true));
  // The voters' names are nobody else's business, whatever the caller's umask.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A leading =, +, -, @, tab or CR gets an apostrophe, so a spreadsheet shows the text instead of
// evaluating it; an = further in, as in a=b, does not count. Quoting is a separate matter: the CR
// needs it, the tab does not.
TEST(CsvFieldTest, FormulasAreWrittenAsTextAndTheFileStaysRfc4180) {
  const struct {
    std::string text, written;
  } cases[] = {
      {"=1+1", "'=1+1"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+3", "'+3"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=b", "a=b"},
      {"张三", "张三"},
      {"", ""},
      {"12", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.written) << c.text;
}

// Trailing zeros are dropped, so 1 of 8 is 12.5% and a half is 50%. A total of 0 gives an empty
// text, as there is no share to compute.
TEST(SharePercentTest, TwoDecimalsAtMost) {
  EXPECT_EQ(SharePercent(1, 3), "33.33%");
  EXPECT_EQ(SharePercent(1, 2), "50%");
  EXPECT_EQ(SharePercent(1, 8), "12.5%");
  EXPECT_EQ(SharePercent(0, 5), "0%");
  EXPECT_EQ(SharePercent(3, 0), "");
}

}  // namespace
}  // namespace quorin
