// Voided votes on both engines: a void moves the rows out of every count
// and keeps them under their numbers; a restore brings them back, except a
// voter's who has voted in the poll again since; the summary counts them.
#include <gtest/gtest.h>

#include "VoteFixture.h"
#include "data/PollList.h"
#include "data/VoidedVotes.h"

namespace quorin {
namespace {

class VoidedVotesTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();  // and the void tables
    AddPoll({.id = 1, .title = "p"});
    for (int t : {1, 2}) {
      AddTarget(t, "T" + std::to_string(t));
      Link(1, t);
    }
  }
  int64_t Vote(int target, int user) {
    votes->InsertVote(1, target, user, "192.0.2." + std::to_string(target));
    return votes->QueryInt64("select max(JoinUserID) from JoinUser");
  }
  std::vector<int64_t> Ids(bool voided) {
    std::vector<TVoteRow> rows;
    EXPECT_TRUE(ReadPollVotes(*votes, 1, voided, rows));
    std::vector<int64_t> ids;
    for (const TVoteRow& r : rows) ids.push_back(r.JoinUserID);
    return ids;
  }
};

TEST_F(VoidedVotesTest, AVoidMovesRowsOutOfTheCountsAndARestoreBringsThemBack) {
  EXPECT_EQ(ReadVoidSummary(*votes, 1).Voided, 0);
  const int64_t a = Vote(1, 0), b = Vote(1, 0), c = Vote(2, 0);
  std::vector<int64_t> many = {a, c};
  for (int64_t missing = 1000; missing < 1250; ++missing) many.push_back(missing);  // 3 chunks
  EXPECT_EQ(MoveVotes(*votes, many, {1, false, "boss", "ballots", "test"}), 2);
  EXPECT_EQ(Ids(false), std::vector<int64_t>{b});
  EXPECT_EQ(Ids(true), (std::vector<int64_t>{a, c}));
  const TVoidSummary summary = ReadVoidSummary(*votes, 1);
  EXPECT_EQ(summary.Voided, 2);
  EXPECT_GT(summary.LastChange, 2400000);
  // Voiding again moves nothing; restoring brings both back, numbers kept.
  EXPECT_EQ(MoveVotes(*votes, {a, c}, {1, false, "boss", "again", "test"}), 0);
  EXPECT_EQ(MoveVotes(*votes, {a, c}, {1, true, "boss", "ballots", "test"}), 2);
  EXPECT_EQ(Ids(false), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(ReadVoidSummary(*votes, 1).Voided, 0);
  EXPECT_EQ(votes->QueryInt64("select count(*) from QuorinVoid where PollID=1"), 3);
}

TEST_F(VoidedVotesTest, AVoterWhoVotedAgainKeepsOnlyTheNewBallot) {
  const int64_t first = Vote(1, 7);
  ASSERT_EQ(MoveVotes(*votes, {first}, {1, false, "boss", "ballots", "test"}), 1);
  const int64_t again = Vote(2, 7);
  EXPECT_EQ(MoveVotes(*votes, {first}, {1, true, "boss", "ballots", "test"}), 0);
  EXPECT_EQ(Ids(false), std::vector<int64_t>{again});
  EXPECT_EQ(Ids(true), std::vector<int64_t>{first});
  // The record browser's rows of target 1 show the voided vote, marked.
  auto rows = ReadTargetVotes(*votes, 1, 1, "", 0, 10);
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->FieldAsInteger(13), 1);  // Voided
  rows->Next();
  EXPECT_TRUE(rows->Eof());
  EXPECT_EQ(ReadTargetVotes(*votes, 1, 2, "", 0, 10)->FieldAsInteger(13), 0);
}

TEST_F(VoidedVotesTest, EveryRowOfABallotKeepsItsSignalsVoidedOrNot) {
  TBallotWrite signed_{1, 0, false, {1, 2}, "10.0.0.9"};
  signed_.Agent = 12345;
  signed_.Shown = 8;
  const TBallotWrite plain{1, 0, false, {2}, "10.0.0.10"};  // no agent, showing unknown
  votes->BeginKeyedTransaction();
  votes->WriteBallots({signed_, plain});
  votes->Commit();
  std::vector<TVoteRow> rows;
  ASSERT_TRUE(ReadPollVotes(*votes, 1, false, rows));
  ASSERT_EQ(rows.size(), 3u);
  const std::pair<int32_t, int32_t> expected[] = {{12345, 8}, {12345, 8}, {0, -1}};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::make_pair(rows[i].Agent, rows[i].Shown), expected[i]) << i;
  ASSERT_EQ(MoveVotes(*votes, {rows[0].JoinUserID}, {1, false, "boss", "ballots", "test"}), 1);
  ASSERT_TRUE(ReadPollVotes(*votes, 1, true, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::make_pair(rows[0].Agent, rows[0].Shown), expected[0]);
}

}  // namespace
}  // namespace quorin
