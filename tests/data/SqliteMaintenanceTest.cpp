/*
 * Checks the upkeep of a keyed database on disk: emptying its tables, compacting, backing up, and
 * deciding whether a file can be accepted as a database of the expected kind. Each test starts
 * from a fresh schema. Check wraps CheckDatabaseFile and gathers the reasons for refusal in
 * shown_, while log_ separately captures what is logged.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"

namespace quorin {
namespace {

using test::TLogCapture;
using test::TTempDir;

const std::string kKey = "s3cret phrase";

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDBQuorin>(dir_.File("Quorin.db"), 1000, TDBQuorin::LockName, kKey);
    db_->CreateSchema();
  }
  // CheckDatabaseFile, its reason kept in shown_ the way a front end shows it.
  bool Check(const std::string& file) {
    std::string reason;
    const bool ok = db_->CheckDatabaseFile(file, "Quorin", reason);
    // The reason must be empty exactly when the file is accepted, so callers may rely on either.
    EXPECT_EQ(ok, reason.empty()) << reason;
    if (!ok) shown_.push_back(reason);
    return ok;
  }
  // A failing ASSERT leaves only this helper, not the test that called it.
  void AddPoll(const std::string& title) {
    ASSERT_TRUE(db_->ExecSQL("insert into Poll (Title, CreateDate) values (?1, julianday('now'))",
                             {title}));
  }

  TTempDir dir_{test::TStorage::Disk};
  TLogCapture log_;
  std::unique_ptr<TDBQuorin> db_;
  std::vector<std::string> shown_;
};

TEST_F(MaintenanceTest, ClearTablesKeepsVersionRowsAndRestartsNumbering) {
  AddPoll("a");
  AddPoll("b");
  ASSERT_TRUE(
      db_->ExecSQL("insert into JoinUser (PollID,TargetID,UserID,CreateDate) values (2,1,0,1)"));
  ASSERT_TRUE(db_->ClearTables());
  EXPECT_EQ(db_->GetInt64("select count(*) from DBVersion"), 1);
  for (const char* t : {"Poll", "User", "Target", "JoinTarget", "JoinUser", "Attachment"})
    EXPECT_EQ(db_->GetInt64(std::string("select count(*) from ") + t), 0) << t;
  AddPoll("c");
  // Two polls came before, so the new one would be number 3 if the numbering had carried on.
  EXPECT_EQ(db_->GetInt64("select max(PollID) from Poll"), 1);
}

TEST_F(MaintenanceTest, ClearTablesOnAnEmptyDatabaseFails) {
  // This file has no schema at all, so there are no tables to clear.
  TDataBase empty(dir_.File("empty.db"), 0, "", "");
  EXPECT_FALSE(empty.ClearTables());
}

TEST_F(MaintenanceTest, CompactKeepsWalMode) {
  db_->SetJournalMode(true);
  AddPoll("a");
  ASSERT_TRUE(db_->Compact());
  EXPECT_EQ(db_->JournalMode(), "wal");
  EXPECT_EQ(db_->GetInt64("select count(*) from Poll"), 1);
  // The second round shows that Compact restores the mode it found and does not simply switch to
  // WAL.
  db_->SetJournalMode(false);
  ASSERT_TRUE(db_->Compact());
  EXPECT_EQ(db_->JournalMode(), "delete");
}

TEST_F(MaintenanceTest, BackupIsKeyedAndAccepted) {
  db_->SetJournalMode(true);
  for (int i = 0; i < 300; ++i) AddPoll(std::string(200, 'p'));  // more than one 50-page step
  const std::string backup = dir_.File("Quorin_20261215.bak");
  ASSERT_TRUE(db_->BackupTo(backup));
  EXPECT_EQ(db_->JournalMode(), "wal");

  // Opening the copy without a key must fail: the backup carries the same key as its source.
  EXPECT_THROW(TDataBase(backup, 0, "", ""), ESqliteException);
  EXPECT_NE(test::ReadFile(backup).substr(0, 15), "SQLite format 3");
  EXPECT_TRUE(Check(backup));
  TDataBase copy(backup, 0, "", kKey);
  EXPECT_EQ(copy.QueryInt64("select count(*) from Poll"), 300);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(MaintenanceTest, CheckDatabaseFileShowsWhyAFileIsRefused) {
  const std::string misc = dir_.File("Misc.db");
  // The temporary is destroyed at the end of the statement, so the file is closed before it is
  // checked.
  TDBMisc(misc, 1000, "", kKey).CreateSchema();
  const std::string other = dir_.File("other.db");
  TDBQuorin(other, 1000, "", "another key").CreateSchema();
  const std::string text = dir_.File("text.bak");
  test::WriteFile(text, std::string(2048, 'z'));

  // Misc.db opens with the right key but holds another schema, so its reason carries no SQLite
  // text; the other two cannot be read at all.
  EXPECT_FALSE(Check(misc));
  EXPECT_FALSE(Check(other));
  EXPECT_FALSE(Check(text));
  EXPECT_EQ(shown_,
            (std::vector<std::string>{
                "数据库文件 \"" + misc + "\" 非法。",
                "数据库文件 \"" + other + "\" 非法：\r\nfile is encrypted or is not a database",
                "数据库文件 \"" + text + "\" 非法：\r\nfile is encrypted or is not a database"}));
  // Three files are refused but only two lines are logged, so a refusal need not leave a log line.
  EXPECT_EQ(log_.Messages().size(), 2u);
}

}  // namespace
}  // namespace quorin
