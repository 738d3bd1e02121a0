/*
 * Runs TDataBase on real SQLite files in a temporary folder and checks returned values, stored
 * rows and exact log lines. The fixture gives each test a fresh database with an empty Poll table
 * and a log capture beside it. Failures surface in two ways: GetInt64, GetTable and ExecSQL return
 * a failure value and log SQLite's text, while Execute, Rollback and the constructor throw
 * ESqliteException. Transactions and locks nest by counting, so several tests compare that count
 * with what SQLite itself did. The last tests cover noticing writes through other connections,
 * paths that cannot be opened and one handle shared by threads.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>
#include <utility>

#include "TestSupport.h"
#include "data/DataBase.h"
#include "data/SqliteError.h"

namespace quorin {
namespace {

using test::TLogCapture;
using test::TTempDir;
using Lines = std::vector<std::string>;

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TDataBase>(dir_.File("t.db"), 1000, "MutexTest", "");
    db_->Execute("create table Poll (PollID integer primary key autoincrement, Title text)");
  }
  int64_t Count() { return db_->QueryInt64("select count(*) from Poll"); }

  // Members are destroyed in reverse order, so the database goes before the log capture and the
  // folder holding its file.
  TTempDir dir_;
  TLogCapture log_;
  std::unique_ptr<TDataBase> db_;
};

TEST_F(SqliteDatabaseTest, FailedReadsGiveFailureValuesAndLogSqlitesMessage) {
  // The counter is reached through a free function and may already have been raised by earlier
  // tests, so only the difference is checked.
  const uint64_t errors = DatabaseErrors().Value();
  // An empty table and a misspelt one both give 0; only the log and the error counter tell them
  // apart. A missing row or a null value is not an error and logs nothing.
  EXPECT_EQ(db_->GetInt64("select count(*) from Poll"), 0);
  EXPECT_EQ(db_->GetInt64("select count(*) from Pol"), 0);
  EXPECT_EQ(db_->GetString("select Title from Poll"), "");
  EXPECT_EQ(db_->GetString("select null"), "");
  EXPECT_EQ(db_->GetInt64("select null"), 0);
  EXPECT_EQ(db_->GetTable("select * from Nowhere"), nullptr);
  EXPECT_EQ(log_.Messages(),
            (Lines{"Error prepare SQL statement \"select count(*) from Pol\" : no such table: Pol",
                   "Error prepare SQL statement \"select * from Nowhere\" : no such table: "
                   "Nowhere"}));
  EXPECT_EQ(DatabaseErrors().Value(), errors + 2);  // counted in the metrics too
}

TEST_F(SqliteDatabaseTest, ExecSqlRunsOneStatementAndReportsEmptyText) {
  EXPECT_TRUE(db_->ExecSQL("select * from Poll"));
  EXPECT_TRUE(
      db_->ExecSQL("insert into Poll (Title) values ('a'); insert into Poll values (9, 'b')"));
  EXPECT_EQ(Count(), 1);  // only the first statement of the text runs
  EXPECT_FALSE(db_->ExecSQL(""));
  // The insert above took PollID 1, so this explicit 1 breaks the primary key.
  EXPECT_FALSE(db_->ExecSQL("insert into Poll values (1, 'dup')"));
  EXPECT_EQ(log_.Messages(),
            (Lines{"Could not prepare SQL statement", "UNIQUE constraint failed: Poll.PollID"}));
  // A failed call must close the level it opened, or later writes would sit in a transaction that
  // nobody commits.
  EXPECT_EQ(db_->TransactionDepth(), 0);
}

TEST_F(SqliteDatabaseTest, ExecSqlListRollsBackEarlierItemsOnFailure) {
  // The first two inserts succeed before the third fails, so a count of 0 proves that the list is
  // one transaction.
  EXPECT_FALSE(
      db_->ExecSQLList({"insert into Poll (Title) values ('1')",
                        "insert into Poll (Title) values ('2')", "insert into Nope values (3)"}));
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(log_.Messages(), Lines{"no such table: Nope"});
  // Blank items in a list are skipped, although an empty text given to ExecSQL alone is a failure.
  EXPECT_TRUE(
      db_->ExecSQLList({"", "  \r\n ", "insert into Poll (Title) values\r\n('multi')", " "}));
  EXPECT_EQ(db_->QueryString("select Title from Poll"), "multi");
}

TEST_F(SqliteDatabaseTest, BoundParametersAreStoredLiterallyAsUtf8) {
  const std::string title = "x'); drop table Poll; --\"投票\"";
  ASSERT_TRUE(db_->ExecSQL("insert into Poll (Title) values (?1)", {title}));
  EXPECT_EQ(db_->QueryString("select Title from Poll where PollID=?1", {int64_t{1}}), title);
  // Reading hex shows the bytes in the file, which a conversion on writing undone by one on
  // reading would hide. E68A95 and E7A5A8 are the two Chinese characters in UTF-8.
  EXPECT_EQ(db_->QueryString("select hex(Title) from Poll"),
            "7827293B2064726F70207461626C6520506F6C6C3B202D2D22E68A95E7A5A822");
  EXPECT_EQ(db_->LastInsertRowID(), 1);
}

TEST_F(SqliteDatabaseTest, NestedTransactionsReachSqliteOnce) {
  Lines statements;
  // The callback runs as a statement starts in SQLite, so the list holds what really got there, in
  // order.
  sqlite3_trace_v2(
      db_->Handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        static_cast<Lines*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &statements);
  db_->Lock();
  db_->BeginTransaction("IMMEDIATE");
  // The inner begin only raises the depth from 1 to 2, and its mode is ignored; the first commit
  // lowers it to 1 without a COMMIT.
  db_->BeginTransaction("DEFERRED");
  ASSERT_TRUE(db_->ExecSQL("insert into Poll (Title) values ('a')"));
  db_->Commit();
  EXPECT_EQ(db_->TransactionDepth(), 1);
  db_->Commit();
  db_->Commit();  // nothing open: nothing happens
  db_->Unlock();
  EXPECT_EQ(statements, (Lines{"BEGIN IMMEDIATE TRANSACTION;",
                               "insert into Poll (Title) values ('a')", "COMMIT TRANSACTION;"}));
}

TEST_F(SqliteDatabaseTest, AFailedRollbackStillEndsTheTransaction) {
  TDBLockGuard lock(*db_);
  db_->BeginTransaction("IMMEDIATE");
  db_->Execute("COMMIT TRANSACTION;");  // SQLite's transaction ends behind the count's back
  // SQLite refuses the rollback, yet the depth must return to 0. If it stayed at 1, the next begin
  // would send nothing and the insert below would be committed on its own.
  EXPECT_THROW(db_->Rollback(), ESqliteException);  // no transaction is active
  EXPECT_EQ(db_->TransactionDepth(), 0);
  // The next transaction really begins, so its rollback undoes its write.
  db_->BeginTransaction("IMMEDIATE");
  // Autocommit is 0 only while SQLite has a transaction open.
  EXPECT_EQ(sqlite3_get_autocommit(db_->Handle()), 0);
  db_->Execute("insert into Poll (Title) values ('undone')");
  db_->Rollback();
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqliteDatabaseTest, InnerRollbackLeavesTheOuterTransactionToDecide) {
  db_->Lock();
  db_->BeginTransaction("DEFERRED");
  db_->Execute("insert into Poll (Title) values ('kept')");
  // PollID 1 belongs to 'kept'. Had the inner rollback reached SQLite, that row would be lost and
  // the count would be 0.
  EXPECT_FALSE(db_->ExecSQL("insert into Poll values (1, 'dup')"));  // inner rollback
  db_->Commit();
  db_->Unlock();
  EXPECT_EQ(Count(), 1);

  db_->Lock();
  db_->BeginTransaction("DEFERRED");
  db_->Execute("insert into Poll (Title) values ('gone')");
  db_->Rollback();
  db_->Unlock();
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteDatabaseTest, LockIsReentrantAndExcludesOtherThreads) {
  db_->Lock();
  db_->Lock();
  // A plain bool is enough: the other thread writes it under the lock, and this one reads it while
  // holding the lock or after the join.
  bool entered = false;
  std::thread other([&] {
    TDBLockGuard guard(*db_);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  // Releases one of two levels, so the other thread must still wait.
  db_->Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  db_->Unlock();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(db_->HasLock());
  TDataBase noLock(dir_.File("n.db"), 0, "", "");
  EXPECT_FALSE(noLock.HasLock());
  noLock.Lock();  // no-ops
  noLock.Unlock();
}

TEST_F(SqliteDatabaseTest, DisconnectedHandleFailsEveryOperation) {
  db_->Disconnect();
  EXPECT_FALSE(db_->Connected());
  EXPECT_FALSE(db_->ExecSQL("select 1"));
  EXPECT_EQ(db_->GetInt64("select 1"), 0);
  EXPECT_THROW(db_->Execute("select 1"), ESqliteException);
  EXPECT_THROW(db_->LastInsertRowID(), ESqliteException);
  EXPECT_THROW(db_->JournalMode(), ESqliteException);
  for (const auto& m : log_.Messages())
    EXPECT_EQ(m, "Cannot perform this operation on a closed database");
  // The two messages come from ExecSQL and GetInt64; the three calls that throw leave the log
  // alone.
  EXPECT_EQ(log_.Messages().size(), 2u);
  db_->Connect();
  EXPECT_EQ(db_->QueryInt64("select 41+1"), 42);
}

TEST_F(SqliteDatabaseTest, JournalModeSwitches) {
  EXPECT_EQ(db_->JournalMode(), "delete");
  db_->SetJournalMode(true);
  EXPECT_EQ(db_->JournalMode(), "wal");
  db_->SetJournalMode(false);
  EXPECT_EQ(db_->JournalMode(), "delete");
}

TEST_F(SqliteDatabaseTest, TheWriteGenerationMovesOnlyWhenAChangeIsCommitted) {
  // A second handle on the same file, named another way.
  TDataBase other(dir_.Path().string() + "/./t.db", 1000, "", "");
  // Tells whether the generation changed since the previous call: exchange stores the new value
  // and returns the old one for comparison. Reading through the second handle shows that the count
  // belongs to the file, however its path is spelt.
  auto moved = [&, seen = other.WriteGeneration()]() mutable {
    const uint64_t now = other.WriteGeneration();
    return std::exchange(seen, now) != now;
  };
  // The steps depend on their order: the commit ends the transaction opened before it, and the
  // delete empties the table so that the update matches no row.
  struct TCase {
    const char* what;
    std::function<void()> step;
    bool moves;
  } cases[] = {
      {"a read", [&] { Count(); }, false},
      {"a write on its own", [&] { db_->Execute("insert into Poll (Title) values ('a')"); }, true},
      {"a failed write", [&] { EXPECT_FALSE(db_->ExecSQL("insert into Nowhere values (1)")); },
       false},
      {"a write in an open transaction",
       [&] {
         db_->BeginTransaction("IMMEDIATE");
         db_->Execute("insert into Poll (Title) values ('b')");
       },
       false},
      {"its commit", [&] { db_->Commit(); }, true},
      {"a write the other handle makes", [&] { other.Execute("delete from Poll"); }, true},
      {"an update that changes no row", [&] { db_->Execute("update Poll set Title='c'"); }, false},
  };
  for (const auto& c : cases) {
    c.step();
    EXPECT_EQ(moved(), c.moves) << c.what;
  }
  // Another program writes the file: seen when the data version is looked
  // at. The first look only learns where it stands.
  other.CheckOutsideWrites();
  EXPECT_FALSE(moved());
  // A bare SQLite connection bypasses TDataBase, so its insert goes unnoticed until
  // CheckOutsideWrites looks.
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("t.db").c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(outside, "insert into Poll (Title) values ('d')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(outside);
  EXPECT_FALSE(moved());
  other.CheckOutsideWrites();
  EXPECT_TRUE(moved());
  other.CheckOutsideWrites();
  EXPECT_FALSE(moved());
}

TEST(SqliteOpenTest, BadPathsRaiseTheirTexts) {
  TTempDir dir;
  try {
    TDataBase db(" \t", 0, "", "");
    ADD_FAILURE();
  } catch (const ESqliteException& e) {
    EXPECT_STREQ(e.what(), "Invalid DatabaseName");
  }
  const std::string missing = dir.File("no-such-folder/Quorin.db");
  try {
    TDataBase db(missing, 0, "", "");
    ADD_FAILURE();
  } catch (const ESqliteException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
  }
}

TEST(SqliteOpenTest, ConcurrentReadersShareTheConnection) {
  TTempDir dir;
  TDataBase db(dir.File("t.db"), 1000, "MutexTest", "");
  db.Execute("create table N (n integer)");
  for (int i = 0; i < 100; ++i) db.Execute("insert into N values (?1)", {int64_t{i}});
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The numbers 0 to 99 add up to 4950. The failing read beside it checks that one thread's
        // error does not spoil another's result.
        if (db.GetInt64("select sum(n) from N") != 4950) ++bad;
        if (db.GetInt64("select count(*) from Missing") != 0) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace quorin
