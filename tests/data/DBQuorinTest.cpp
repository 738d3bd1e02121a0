/*
 * Pins the file format of the poll database: the text of its tables, triggers and seed rows, and
 * what a new file holds. The expected statements are compared both with the constants of TDBQuorin
 * and with what SQLite has stored, so a change to either side shows. The triggers are then tried
 * on real rows, as the tables declare no foreign keys and the link tables depend on them. The last
 * test creates the schema again over a file in use.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "data/DBQuorin.h"

namespace quorin {
namespace {

// The file format: every table and trigger exactly as a new file holds it.
const char* const kExpectedSchema[] = {
    "CREATE TABLE [DBVersion] ([DBVersionID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[Name] "
    "VARCHAR(20) NOT NULL,[MainVersion] INTEGER NOT NULL,[SubVersion] INTEGER NOT "
    "NULL,[UpdateDate] REAL NOT NULL);",
    "CREATE TABLE [Poll] ([PollID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[KeyWord] "
    "VARCHAR(20) NULL,[PollTypeID] INTEGER NOT NULL DEFAULT 0,[Title] TEXT NOT NULL,[Content] Text "
    "NULL,[IntroImage] TEXT NULL,[CanRepost] INTEGER NOT NULL DEFAULT 0,[AllowVotes] INTEGER NOT "
    "NULL DEFAULT 1,[CanViewStats] INTEGER NOT NULL DEFAULT 1,[Active] INTEGER NOT NULL DEFAULT "
    "0,[CreateDate] REAL NOT NULL,[EndDate] REAL NULL DEFAULT 0);",
    "CREATE TABLE [User] ([UserID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[Username] "
    "NVARCHAR(20) NOT NULL,[Password] NVARCHAR(20) NOT NULL,[ID] NVARCHAR(40) NULL,[Name] "
    "NVARCHAR(20) NULL,[Sex] NVARCHAR(2) NULL,[Unit] NVARCHAR(40) NULL,[Address] NVARCHAR(40) "
    "NULL,[Phone] NVARCHAR(40) NULL,[EMail] NVARCHAR(40) NULL,[QQ] NVARCHAR(40) NULL,[Birthday] "
    "REAL NULL,[Photo] VARCHAR(40) NULL,[IP] VARCHAR(40) NULL,[Note] TEXT NULL,[CreateDate] REAL "
    "NOT NULL,[Permission] INTEGER NOT NULL DEFAULT 0);",
    "CREATE TABLE [Target] ([TargetID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[KeyWord] "
    "VARCHAR(20) NULL,[Name] TEXT NOT NULL,[Photo] TEXT NULL,[Note] TEXT NULL);",
    "CREATE TABLE [JoinTarget] ([JoinTargetID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[PollID] "
    "INTEGER NOT NULL,[TargetID] INTEGER NOT NULL);",
    "CREATE TABLE [JoinUser] ([JoinUserID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,[PollID] "
    "INTEGER  NOT NULL,[TargetID] INTEGER  NOT NULL,[UserID] INTEGER  NOT NULL,[IP] VARCHAR(40) "
    "NULL,[CreateDate] REAL NOT NULL);",
    "CREATE TABLE [Attachment] ([AttachmentID] INTEGER  NOT NULL PRIMARY KEY "
    "AUTOINCREMENT,[HostID] INTEGER NOT NULL,[AttachmentTypeID] INTEGER NULL DEFAULT 0,[FilePath] "
    "TEXT  NOT NULL,[OrignFilename] NVARCHAR(255) NULL);",
    "CREATE TRIGGER [DeleteTarget] AFTER DELETE ON [Target] FOR EACH ROW BEGIN delete from "
    "JoinTarget where TargetID=old.TargetID;delete from JoinUser where TargetID=old.TargetID;END;",
    "CREATE TRIGGER [DeletePoll] AFTER DELETE ON [Poll] FOR EACH ROW BEGIN delete from JoinTarget "
    "where PollID=old.PollID;delete from JoinUser where PollID=old.PollID;END;",
    "CREATE TRIGGER [DeleteUser] AFTER DELETE ON [User] FOR EACH ROW BEGIN delete from JoinUser "
    "where UserID=old.UserID;END;"};

// The texts quote their strings with double quotes, which standard SQL keeps for names; SQLite
// reads them as strings where no such column is known. The guest's UserID is given as 0 because
// AUTOINCREMENT would start at 1.
const char* const kExpectedSeeds[] = {
    "Insert Into [DBVersion]([Name],[MainVersion],[SubVersion],[UpdateDate]) "
    "values(\"Quorin\",1,0,julianday(datetime(\"now\",\"localtime\")));",
    "Insert Into [User]([UserID],[Username],[Password],[Name],[Birthday],[CreateDate]) "
    "values(0,\"Guest\",\"\",\"访客\",julianday(datetime(\"now\",\"localtime\")),julianday("
    "datetime(\"now\",\"localtime\")));"};

// Returns the text as SQLite stores it, without the final semicolon, so the caller adds one before
// comparing.
std::string SchemaOf(TDataBase& db, const std::string& type, const std::string& name) {
  return db.QueryString("select sql from sqlite_master where type=?1 and name=?2", {type, name});
}

// Builds a fresh database file for each test. db_ is declared last so that it is destroyed first,
// before the log capture and the folder that holds its file.
class DBQuorinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDBQuorin>(dir_.File("Quorin.db"), 1000, TDBQuorin::LockName, "k");
    db_->CreateSchema();
  }
  int64_t Count(const std::string& sql) { return db_->QueryInt64(sql); }
  test::TTempDir dir_;
  test::TLogCapture log_;
  std::unique_ptr<TDBQuorin> db_;
};

TEST_F(DBQuorinTest, SchemaAndSeedStatementsAreExact) {
  // Takes the statements that begin with CREATE; rfind with position 0 looks at the start alone
  // and minds the case. Others in the list, whatever they do, are passed over.
  std::vector<std::string> created;
  for (const char* s : TDBQuorin::SchemaStatements)
    if (std::string(s).rfind("CREATE", 0) == 0) created.push_back(s);
  // ASSERT, as the loop below uses one index for both lists.
  ASSERT_EQ(created.size(), std::size(kExpectedSchema));
  for (size_t i = 0; i < created.size(); ++i) EXPECT_EQ(created[i], kExpectedSchema[i]);
  EXPECT_EQ(std::string(TDBQuorin::VersionSeed), kExpectedSeeds[0]);
  EXPECT_EQ(std::string(TDBQuorin::GuestSeed), kExpectedSeeds[1]);

  // SQLite keeps each statement's text without its final semicolon.
  auto table = db_->Query(
      "select sql from sqlite_master where sql is not null and name<>'sqlite_sequence' order by "
      "rowid");
  // The query sorts by rowid, the order of creation, so the tables must come before the triggers
  // here as in the list. It leaves out sqlite_sequence, which SQLite adds by itself for
  // AUTOINCREMENT.
  std::vector<std::string> stored;
  for (; !table.Eof(); table.Next()) stored.push_back(table.FieldAsString(0) + ";");
  EXPECT_EQ(stored,
            std::vector<std::string>(std::begin(kExpectedSchema), std::end(kExpectedSchema)));
  // A new file has no index at all. The keys make none either, since an INTEGER PRIMARY KEY is the
  // row number itself; a UNIQUE column added to a table would be counted here.
  EXPECT_EQ(Count("select count(*) from sqlite_master where type='index'"), 0);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(DBQuorinTest, NewFileHoldsTheVersionRowAndTheGuest) {
  auto v = db_->Query("select Name, MainVersion, SubVersion, UpdateDate from DBVersion");
  ASSERT_EQ(v.RowCount(), 1);
  EXPECT_EQ(v.FieldAsString(0), "Quorin");
  EXPECT_EQ(v.FieldAsInteger(1), 1);
  EXPECT_EQ(v.FieldAsInteger(2), 0);
  // The unit is days, so 0.01 allows 14.4 minutes between the seeding and this query. Both sides
  // use local time; UTC on one of them would fail in most zones.
  EXPECT_NEAR(v.FieldAsDouble(3),
              db_->Query("select julianday(datetime('now','localtime'))").FieldAsDouble(0), 0.01);
  auto u = db_->Query("select UserID, Username, Password, Name from User");
  // The guest is the one user of a new file, and its number 0 is what the rows of JoinUser without
  // an account refer to in the trigger test below.
  ASSERT_EQ(u.RowCount(), 1);
  EXPECT_EQ(u.FieldAsInteger(0), 0);
  EXPECT_EQ(u.FieldAsString(1), "Guest");
  EXPECT_EQ(u.FieldAsString(2), "");
  EXPECT_EQ(u.FieldAsString(3), "访客");
  for (const char* t : {"Poll", "Target", "JoinTarget", "JoinUser", "Attachment"})
    EXPECT_EQ(Count(std::string("select count(*) from ") + t), 0) << t;
}

TEST_F(DBQuorinTest, TriggersKeepTheLinkTablesConsistent) {
  // Two polls share target 10, so each deletion below must take its own links and leave the
  // others. Three rows go into JoinTarget and three into JoinUser. User 5 has a vote before the
  // user exists, which works because the tables have no foreign keys.
  ASSERT_TRUE(db_->ExecSQLList(
      {"insert into Poll (PollID, Title, CreateDate) values (1, 'p1', 0)",
       "insert into Poll (PollID, Title, CreateDate) values (2, 'p2', 0)",
       "insert into Target (TargetID, Name) values (10, 't10')",
       "insert into Target (TargetID, Name) values (11, 't11')",
       "insert into JoinTarget (PollID, TargetID) values (1, 10)",
       "insert into JoinTarget (PollID, TargetID) values (2, 10)",
       "insert into JoinTarget (PollID, TargetID) values (2, 11)",
       "insert into JoinUser (PollID, TargetID, UserID, CreateDate) values (1, 10, 0, 0)",
       "insert into JoinUser (PollID, TargetID, UserID, CreateDate) values (2, 10, 0, 0)",
       "insert into JoinUser (PollID, TargetID, UserID, CreateDate) values (2, 11, 5, 0)"}));
  // Takes the link and the vote of (1, 10), leaving two rows in each link table.
  ASSERT_TRUE(db_->ExecSQL("delete from Poll where PollID=1"));
  EXPECT_EQ(Count("select count(*) from Target"), 2);  // targets stay
  EXPECT_EQ(Count("select count(*) from JoinTarget where PollID=1"), 0);
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=1"), 0);
  // Takes (2, 10) from both tables. What is left is (2, 11) in each, the vote being that of user
  // 5.
  ASSERT_TRUE(db_->ExecSQL("delete from Target where TargetID=10"));
  EXPECT_EQ(Count("select count(*) from JoinTarget"), 1);
  EXPECT_EQ(Count("select count(*) from JoinUser"), 1);
  // The user is added now just to be deleted, so that the trigger on User has a row to fire for
  // and removes the last vote.
  ASSERT_TRUE(db_->ExecSQL(
      "insert into User (UserID, Username, Password, CreateDate) values (5, 'u', '', 0)"));
  ASSERT_TRUE(db_->ExecSQL("delete from User where UserID=5"));
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
}

TEST_F(DBQuorinTest, CreateSchemaOnAnExistingFileStartsAfresh) {
  ASSERT_TRUE(db_->ExecSQL("insert into Poll (Title, CreateDate) values ('p', 0)"));
  // Called on the open connection, without removing the file first. The old poll must be gone, and
  // the version row must be there once, not twice as it would be if the seeds were added to the
  // old tables.
  db_->CreateSchema();
  EXPECT_EQ(Count("select count(*) from Poll"), 0);
  EXPECT_EQ(Count("select count(*) from DBVersion"), 1);
  // Index 9 is the last expected statement, so finding it shows that the second run got to the end
  // of the schema.
  EXPECT_EQ(SchemaOf(*db_, "trigger", "DeleteUser") + ";", kExpectedSchema[9]);
}

}  // namespace
}  // namespace quorin
