// A batch of ballots' facts and rows (TDBQuorin::ReadBallotFacts and
// WriteBallots) on both engines, and, on PostgreSQL, the locks that let
// ballots of different voters run beside each other on several servers
// while those of one voter wait for each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "VoteFixture.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

class BallotBatchTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();  // and the guest claims' table
    AddPoll({.id = 1, .title = "p", .canRepost = 1, .allowVotes = 2});
    AddPoll({.id = 2, .title = "q"});
    for (int t : {1, 2, 3}) AddTarget(t, "T" + std::to_string(t));
    for (int t : {1, 2}) Link(1, t);
    Link(2, 3);
  }
  // One ballot in a keyed transaction of `db`, committed: its facts.
  static TBallotFacts Cast(TDBQuorin& db, const TBallotQuestion& q, bool replace = false) {
    db.BeginKeyedTransaction();
    TBallotFacts facts = db.ReadBallotFacts({q})[0];
    // As the vote writer does once it knows the ballot counts.
    const int64_t logged = db.ReserveLogs({q.PollID})[0];
    TBallotWrite write{q.PollID, q.UserID, replace, q.Targets, "10.0.0.9", q.GuestKeys, 2.5};
    write.LogSeq = logged + 1;
    write.LogEntry = "{}";
    db.WriteBallots({write});
    db.Commit();
    return facts;
  }
  std::string Rows(int user) {
    return votes->GetString(
        "select group_concat(TargetID) from (select TargetID from JoinUser where UserID=?1 order "
        "by JoinUserID) as v",
        {int64_t{user}});
  }
};

TEST_F(BallotBatchTest, FactsAreReadForAWholeBatchAndRowsWrittenAsAsked) {
  Vote(1, 2, 7);
  votes->BeginKeyedTransaction();
  const std::vector<TBallotFacts> facts = votes->ReadBallotFacts({
      {1, 7, {2, 3, 1}, {}},       // a voter with a vote; a target of another poll
      {2, 0, {3}, {"a:1.2.3.4"}},  // a guest of the other poll, with a key
      {1, 8, {}, {}},              // a first vote of the first poll again
      {9, 0, {1}, {}},             // no such poll
  });
  votes->Commit();
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0].CanRepost, 1);
  EXPECT_EQ(facts[0].AllowVotes, 2);
  EXPECT_TRUE(facts[0].VotedBefore);
  EXPECT_EQ(facts[0].VotedNames, (std::vector<std::string>{"T2"}));
  EXPECT_EQ(facts[0].InPoll, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(facts[0].TargetNames, (std::vector<std::string>{"T2", "", "T1"}));
  EXPECT_EQ(facts[1].AllowVotes, 1);
  EXPECT_EQ(facts[1].GuestVoteTimes, (std::vector<double>{0}));
  EXPECT_FALSE(facts[1].VotedBefore);
  EXPECT_FALSE(facts[2].VotedBefore);
  EXPECT_EQ(facts[3].AllowVotes, 0);
  EXPECT_EQ(facts[3].InPoll, (std::vector<bool>{false}));
  // A replacing ballot, and a guest's with its claim.
  Cast(*votes, {1, 7, {1, 2}, {}}, true);
  EXPECT_EQ(Rows(7), "1,2");
  Cast(*votes, {2, 0, {3}, {"a:1.2.3.4"}});
  votes->BeginKeyedTransaction();
  EXPECT_EQ(votes->ReadBallotFacts({{2, 0, {3}, {"a:1.2.3.4"}}})[0].GuestVoteTimes,
            (std::vector<double>{2.5}));
  votes->Commit();
}

TEST_F(BallotBatchTest, OnAServerOnlyBallotsOfTheSameVoterWaitForEachOther) {
  if (!votes->IsPostgres()) GTEST_SKIP() << "a file has one writer";
  // Two servers' connections, and a third that watches the second's
  // requests for locks (tests of other schemas share the server).
  const std::string second_name = "ballotbatch_" + std::to_string(getpid());
  TDBQuorin first(votes->FileName(), 1000, "", "");
  TDBQuorin second(votes->FileName() + "&application_name=" + second_name, 1000, "", "");
  const auto waiting = [&] {
    return votes->QueryInt64(
        "select count(*) from pg_locks as l join pg_stat_activity as a on a.pid=l.pid where "
        "l.locktype='advisory' and not l.granted and a.application_name=?1",
        {second_name});
  };
  first.BeginKeyedTransaction();
  first.ReadBallotFacts({{1, 7, {1}, {}}});
  first.WriteBallots({{1, 7, false, {1}, "10.0.0.1", {}, 0}});
  // Held open: the order of events shows who waited. A watchdog ends it
  // should the other voter's ballot be kept waiting (which fails the test).
  std::atomic<bool> otherDone{false}, firstEnded{false};
  std::promise<void> release;
  std::thread watchdog([&, wake = release.get_future()] {
    wake.wait_for(120s);
    firstEnded = true;
    first.Commit();
  });
  Cast(second, {1, 8, {2}, {}});  // another voter of the same poll
  otherDone = true;
  EXPECT_FALSE(firstEnded) << "a ballot of another voter waited for the first one";
  EXPECT_EQ(waiting(), 0);
  // The same voter on the other server waits for the first transaction's
  // end, then sees its row.
  auto same = std::async(std::launch::async, [&] { return Cast(second, {1, 7, {2}, {}}, true); });
  for (int i = 0; i < 6000 && waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting(), 1);
  EXPECT_FALSE(firstEnded);
  release.set_value();
  watchdog.join();
  const TBallotFacts seen = same.get();
  EXPECT_TRUE(seen.VotedBefore);
  EXPECT_EQ(Rows(7), "2");
  EXPECT_EQ(Rows(8), "2");
}

TEST_F(BallotBatchTest, OrdinaryWritesWaitForBallotsInFlight) {
  if (!votes->IsPostgres()) GTEST_SKIP() << "a file has one writer";
  TDBQuorin ballots(votes->FileName(), 1000, "", ""), editor(votes->FileName(), 1000, "", "");
  ballots.BeginKeyedTransaction();
  ballots.ReadBallotFacts({{1, 7, {1}, {}}});
  // An edit (deleting the poll's links, say) must not slip between a
  // ballot's check of its targets and its rows.
  std::atomic<bool> edited{false};
  std::thread edit([&] {
    editor.BeginTransaction("IMMEDIATE");
    editor.Execute("delete from JoinTarget where PollID=1");
    editor.Commit();
    edited = true;
  });
  for (int i = 0; i < 6000 && votes->QueryInt64("select count(*) from pg_locks where "
                                                "locktype='advisory' and not granted") == 0;
       ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(edited);
  ballots.WriteBallots({{1, 7, false, {1}, "10.0.0.1", {}, 0}});
  ballots.Commit();
  edit.join();
  EXPECT_TRUE(edited);
  EXPECT_EQ(Rows(7), "1");
}

}  // namespace
}  // namespace quorin
