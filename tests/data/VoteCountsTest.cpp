#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "VoteFixture.h"
#include "data/VoteCounts.h"

namespace quorin {
namespace {

class VoteCountsTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    QUORIN_SQLITE_ONLY();  // counts statements on the SQLite connection
    AddPoll({.id = 1, .title = "a"});
    AddPoll({.id = 2, .title = "b"});
    AddTarget(10, "x");
    AddTarget(20, "y");
    for (int p : {1, 2})
      for (int t : {10, 20}) Link(p, t);
    Vote(1, 10);
    Vote(1, 10);
    Vote(1, 20);
    Vote(2, 20);
    // Counts how often the votes are really counted on the connection.
    sqlite3_trace_v2(
        votes->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
          const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
          if (sql.find("count(*) from JoinUser") != std::string_view::npos)
            ++*static_cast<int*>(ctx);
          return 0;
        },
        &counted);
  }
  int counted = 0;
  // Counts as ReadPoll reports them: "total target10 target20".
  std::string Counts(int poll) {
    TPoll p;
    votes->ReadPoll(poll, stByNumber, p);
    return std::to_string(p.VoteCount) + " " + std::to_string(p.Targets[1].VoteCount) + " " +
           std::to_string(p.Targets[0].VoteCount);
  }
};

TEST_F(VoteCountsTest, AnyWriteMakesTheCountsStale) {
  EXPECT_EQ(Counts(1), "3 2 1");
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(Counts(1), "3 2 1");  // from the cache
  EXPECT_EQ(counted, 1);
  Vote(1, 20);
  EXPECT_EQ(Counts(1), "4 2 2");
  EXPECT_EQ(counted, 2);
  ASSERT_TRUE(votes->ExecSQL("delete from JoinUser where TargetID=10"));
  EXPECT_EQ(Counts(1), "2 0 2");
  // Another connection (another process) writes the file.
  {
    TDBQuorin other(dir.File("Quorin.db"), 1000, "", "k");
    ASSERT_TRUE(other.ExecSQL(
        "insert into JoinUser (PollID,TargetID,UserID,CreateDate) values (1,10,0,0)"));
  }
  EXPECT_EQ(Counts(1), "3 1 2");
}

TEST_F(VoteCountsTest, RowsSeenBeforeARollbackAreNotKept) {
  EXPECT_EQ(Counts(1), "3 2 1");
  votes->Lock();
  votes->BeginTransaction("IMMEDIATE");
  Vote(1, 10);
  EXPECT_EQ(Counts(1), "4 3 1");  // the shared connection sees its own open transaction
  votes->Rollback();
  votes->Unlock();
  EXPECT_EQ(Counts(1), "3 2 1");
}

TEST_F(VoteCountsTest, RecordedVotesMoveTheCacheForward) {
  EXPECT_EQ(Counts(1), "3 2 1");
  EXPECT_EQ(Counts(2), "1 0 1");
  const uint64_t before = TVoteCounts::Stamp(*votes);
  Vote(1, 10);
  votes->VoteCounts().Recorded(*votes, before, {{1, {10}, false}});
  const int countedBefore = counted;
  EXPECT_EQ(Counts(1), "4 3 1");
  EXPECT_EQ(Counts(2), "1 0 1");
  EXPECT_EQ(counted, countedBefore);  // moved forward, not counted again
  // A vote that replaced earlier rows drops the poll's entry.
  const uint64_t again = TVoteCounts::Stamp(*votes);
  ASSERT_TRUE(votes->ExecSQLList(
      {"delete from JoinUser where PollID=1 and TargetID=20",
       "insert into JoinUser (PollID,TargetID,UserID,CreateDate) values (1,10,0,0)"}));
  votes->VoteCounts().Recorded(*votes, again, {{1, {10}, true}});
  EXPECT_EQ(Counts(1), "4 4 0");
  // A stale stamp makes Recorded drop everything rather than guess.
  votes->VoteCounts().Recorded(*votes, 12345, {{1, {20}, false}});
  EXPECT_EQ(Counts(1), "4 4 0");
}

}  // namespace
}  // namespace quorin
