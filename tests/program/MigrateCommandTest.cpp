/*
 * Copies a keyed SQLite vote file into an empty PostgreSQL schema with MigrateToPostgres and reads
 * the result back through TDBQuorin, which opens a server address as well as a file path. SetUp
 * writes the file and a Config.ini that points to the schema; Migrate then runs the copy and hands
 * back its exit code and both output texts. The tests check that rows and number counters arrive,
 * and that a filled database or an unknown column stops the copy. Without a test server they are
 * skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "TestSupport.h"
#include "VoteFixture.h"
#include "data/AdminAccounts.h"
#include "program/commands/MigrateCommand.h"

namespace quorin {
namespace {

// A vote database file with what the copy must carry: rows of every kind,
// a deleted newest poll (its number is not given again), an administrator.
class MigrateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::TestDatabaseUrl().empty()) GTEST_SKIP() << "no PostgreSQL server to test with";
    url = test::FreshTestSchema();
    std::filesystem::create_directories(home.Path() / "Database");
    // Migrate passes the folder and no address, so the copy learns from this line which schema to
    // fill; the tests open the same one.
    test::WriteFile(home.Path() / "Config.ini", "[Global]\r\nDatabaseUrl=" + url + "\r\n");
    ::setenv("QUORIN_DB_PASSPHRASE", "k", 1);
    // Local to SetUp, so the file is closed before a test starts the copy.
    TDBQuorin file((home.Path() / "Database" / "Quorin.db").string(), 1000, TDBQuorin::LockName,
                   "k");
    file.CreateSchema();
    file.EnsureIndexes();
    EnsureAdminTables(file);
    // The three polls get numbers 1 to 3 and the last is deleted, so the highest number left is 2
    // while the file's counter stands at 3. A NULL note, a guest's vote and dates with fractions
    // are among the values a copy could change.
    for (const char* sql :
         {"insert into Poll (Title,Content,CreateDate,EndDate) values ('投票一','<b>x</b>',"
          "2457640.5,0)",
          "insert into Poll (Title,CreateDate) values ('投票二',2457641.25)",
          "insert into Poll (Title,CreateDate) values ('gone',2457641.25)",
          "delete from Poll where Title='gone'",
          "insert into Target (Name,Photo,Note) values ('张三','Attachment/Target/1.png',NULL)",
          "insert into JoinTarget (PollID,TargetID) values (1,1)",
          "insert into User (Username,Password,Name,Birthday,CreateDate) values "
          "('alice','$h$','爱丽丝',2447892.5,2457640.5)",
          "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
          "(1,1,1,'::1',2457640.8368402778)",
          "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
          "(1,1,0,'10.0.0.1',2457640.9)",
          "insert into QuorinGuestVote (PollID,VoterKey,CreateDate) values (1,'a:10.0.0.1',"
          "2457640.9)",
          "insert into QuorinKey (Name,Value) values ('GuestVote','secret')"})
      ASSERT_TRUE(file.ExecSQL(sql)) << sql;
    ASSERT_EQ(WriteAdmin(file, "root", "$hash$"), TAdminWrite::Added);
  }
  // Both texts are replaced, not added to, so a second run shows its own messages alone.
  int Migrate(std::string& out, std::string& err) {
    std::ostringstream o, e;
    ::setenv("QUORIN_DB_PASSPHRASE", "k", 1);  // read once, then cleared
    const int code = MigrateToPostgres(home.Path(), std::nullopt, o, e);
    out = o.str();
    err = e.str();
    return code;
  }

  test::TTempDir home;
  test::TLogCapture log;
  std::string url;
};

TEST_F(MigrateCommandTest, EveryRowArrivesAndNumbersContinueAfterTheFilesCounters) {
  std::string out, err;
  ASSERT_EQ(Migrate(out, err), 0) << err;
  EXPECT_NE(out.find("JoinUser: 2"), std::string::npos) << out;
  TDBQuorin pg(url, 1000, TDBQuorin::LockName, "");
  // The queries keep the spelling used for files, group_concat included, which is not built into
  // PostgreSQL.
  EXPECT_EQ(pg.QueryString("select group_concat(PollID||':'||Title,' ') from (select * from Poll "
                           "order by PollID) as p"),
            "1:投票一 2:投票二");
  EXPECT_EQ(pg.QueryString("select Content from Poll where PollID=1"), "<b>x</b>");
  EXPECT_EQ(pg.QueryInt64("select count(*) from JoinUser where PollID=1"), 2);
  auto vote = pg.Query("select CreateDate,IP from JoinUser where UserID=1");
  EXPECT_DOUBLE_EQ(vote.FieldAsDouble(0), 2457640.8368402778);  // dates keep every digit
  EXPECT_EQ(vote.FieldAsString(1), "::1");
  EXPECT_EQ(pg.QueryString("select Name from User where UserID=1"), "爱丽丝");
  // SetUp inserts no user 0, yet the guest's vote refers to it, so the row has to exist on the
  // server.
  EXPECT_EQ(pg.QueryString("select Username from User where UserID=0"), "Guest");
  EXPECT_TRUE(pg.QueryString("select Note from Target where TargetID=1").empty());
  // The argument differs from the stored value, so "secret" must come from the copied row.
  EXPECT_EQ(pg.GuestVoteKey("other"), "secret");
  // Stored as "root" and looked up in capitals: names have to match without regard to case here
  // too.
  EXPECT_EQ(pg.QueryString("select Password from QuorinAdmin where Name='ROOT'"), "$hash$");
  // The deleted third poll's number is not given again, nor any other.
  pg.Execute("insert into Poll (Title,CreateDate) values ('new',0)");
  // A counter set from the highest row, 2, would give 3 again; the file's own counter, 3, gives 4.
  EXPECT_EQ(pg.QueryInt64("select max(PollID) from Poll"), 4);
  pg.Execute("insert into User (Username,Password,CreateDate) values ('bob','',0)");
  // Rows copied with their numbers do not move a PostgreSQL sequence. Left alone it would hand out
  // 1, which is alice's.
  EXPECT_EQ(pg.QueryInt64("select UserID from User where Username='bob'"), 2);
  // A database that holds polls already is refused, and keeps them.
  EXPECT_EQ(Migrate(out, err), 1);
  EXPECT_NE(err.find("empty database only"), std::string::npos) << err;
  // Polls 1, 2 and the new 4.
  EXPECT_EQ(pg.QueryInt64("select count(*) from Poll"), 3);
}

// The copy's insert names the file's columns: a column the server's table
// does not have, whatever its name says, is refused and nothing is copied.
TEST_F(MigrateCommandTest, AColumnTheServerDoesNotKnowIsRefused) {
  // The first name is quoted, so SQLite takes it whole, though its text would close the column
  // list if it were put into an insert bare. The second is an ordinary name and meets the same
  // refusal. On the second pass the table has both columns.
  for (const char* column : {"\"x) values (1); drop table poll; --\" TEXT", "Extra TEXT"}) {
    {
      TDBQuorin file((home.Path() / "Database" / "Quorin.db").string(), 1000, "", "k");
      ASSERT_TRUE(file.ExecSQL(std::string("alter table Target add column ") + column)) << column;
    }
    std::string out, err;
    EXPECT_EQ(Migrate(out, err), 1) << column;
    EXPECT_NE(err.find("has a column the PostgreSQL schema does not have"), std::string::npos)
        << err;
    TDBQuorin pg(url, 1000, TDBQuorin::LockName, "");
    // The unknown column is in Target, yet Poll must be empty as well: the copy is all or nothing.
    // That the count can be read also shows that the table is still there.
    EXPECT_EQ(pg.QueryInt64("select count(*) from Poll"), 0) << column;
    EXPECT_EQ(pg.QueryInt64("select count(*) from Target"), 0) << column;
  }
}

}  // namespace
}  // namespace quorin
