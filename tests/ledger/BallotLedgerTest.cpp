// The ballot log's tree and heads over a real vote database: every head is
// signed by the log's key over its tree's root and the counts the tables
// held, a log that did not grow gets no new head, and the proofs served
// check against the heads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "TestSupport.h"
#include "VoteFixture.h"
#include "ledger/BallotLedger.h"

namespace quorin {
namespace {

class BallotLedgerTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();
    AddPoll({.id = 7, .title = "七"});
    AddTarget(5, "甲");
    Link(7, 5);
  }
  // One ballot's entry and vote row, as the vote writer writes them.
  void Ballot(int n) {
    ASSERT_TRUE(votes->RunTransaction([&] {
      AppendLogEntry(*votes, 7, BallotLogEntry(7, LogTime(), {5}, "v", {}, std::to_string(n)));
      Vote(7, 5);
    }));
  }
  std::vector<TLogHeadRow> Heads() {
    std::vector<TLogHeadRow> heads;
    EXPECT_TRUE(ReadLogHeads(*votes, 7, heads));
    return heads;
  }
  THash RootOfEntries(int64_t size) {
    std::vector<std::string> entries;
    EXPECT_TRUE(ReadLogEntries(*votes, 7, 1, size + 1, entries));
    TMerkleStore all(0, {});
    for (const std::string& e : entries) all.Append(LeafHash(e));
    return all.Root();
  }
  TLogSigner signer{dir.Path() / "Quorin.log.key"};
};

TEST_F(BallotLedgerTest, EachHeadSignsTheRootOfItsEntriesAndTheCountsOfTheTables) {
  TBallotLedger ledger(*votes, signer);
  for (int n = 0; n < 3; ++n) Ballot(n);
  ASSERT_TRUE(ledger.Build());
  ASSERT_TRUE(ledger.Build());  // nothing new: no new head
  for (int n = 3; n < 40; ++n) Ballot(n);
  ASSERT_TRUE(ledger.Build());
  const std::vector<TLogHeadRow> heads = Heads();
  ASSERT_EQ(heads.size(), 2U);
  EXPECT_EQ(heads[0].Size, 3);
  EXPECT_EQ(heads[1].Size, 40);
  for (const TLogHeadRow& h : heads) {
    EXPECT_EQ(h.Root, HashHex(RootOfEntries(h.Size)));
    EXPECT_EQ(h.Ballots, h.Size);
    EXPECT_EQ(h.Voided, 0);
    EXPECT_TRUE(TLogSigner::Verify(TBallotLedger::SignedText(h), h.Signature, signer.PublicKey()));
    TLogHeadRow forged = h;
    forged.Ballots += 1;
    EXPECT_FALSE(
        TLogSigner::Verify(TBallotLedger::SignedText(forged), h.Signature, signer.PublicKey()));
  }
  // The proofs served check against the heads' roots.
  const THash first = *HashFromHex(heads[0].Root), second = *HashFromHex(heads[1].Root);
  std::vector<THash> proof;
  ASSERT_TRUE(ledger.Consistency(7, 3, 40, proof));
  EXPECT_TRUE(VerifyConsistency(3, 40, first, second, proof));
  std::vector<std::string> entries;
  ASSERT_TRUE(ReadLogEntries(*votes, 7, 1, 41, entries));
  for (uint64_t leaf = 0; leaf < 40; ++leaf) {
    ASSERT_TRUE(ledger.Inclusion(7, leaf, 40, proof));
    EXPECT_TRUE(VerifyInclusion(LeafHash(entries[leaf]), leaf, 40, proof, second)) << leaf;
  }
  EXPECT_FALSE(ledger.Inclusion(7, 0, 41, proof));  // beyond what is built
  // A new ledger (a restart) rebuilds the same tree and signs nothing new.
  TBallotLedger again(*votes, signer);
  ASSERT_TRUE(again.Build());
  EXPECT_EQ(again.Size(7), 40U);
}

// A batch of ballots still open when the tree is built is not in it: it may
// yet be rolled back (on a file its rows are visible on the one connection).
TEST_F(BallotLedgerTest, ABatchNotCommittedYetIsNotBuilt) {
  TBallotLedger ledger(*votes, signer);
  for (int n = 0; n < 3; ++n) Ballot(n);
  std::promise<void> opened, built;
  std::thread batch([&] {
    TDBLockGuard lock(*votes);
    votes->BeginKeyedTransaction();
    AppendLogEntry(*votes, 7, BallotLogEntry(7, LogTime(), {5}, "v", {}, "open"));
    Vote(7, 5);
    opened.set_value();
    // The build waits for the batch on a file; on a server it reads past it.
    built.get_future().wait_for(std::chrono::milliseconds(votes->IsPostgres() ? 5000 : 300));
    votes->Rollback();
  });
  opened.get_future().wait();
  std::optional<std::string> promised;
  std::thread builder([&] {
    EXPECT_TRUE(ledger.Build());
    promised = ledger.CommittedEntry(7, 4);  // what a promise would sign
    built.set_value();
  });
  batch.join();
  builder.join();
  EXPECT_EQ(promised, std::nullopt);
  EXPECT_EQ(ledger.Size(7), 3U);
  EXPECT_EQ(ledger.LatestHead(7)->Ballots, 3);
  Ballot(3);  // the next ballot takes the place the rolled-back one had
  EXPECT_NE(ledger.CommittedEntry(7, 4), std::nullopt);
  ASSERT_TRUE(ledger.Build());
  EXPECT_EQ(ledger.LatestHead(7)->Root, HashHex(RootOfEntries(4)));
}

// Rows changed behind the log show in the next head once they are counted.
TEST_F(BallotLedgerTest, RowsChangedBehindTheLogShowInTheNextHead) {
  for (int n = 0; n < 3; ++n) Ballot(n);
  TBallotLedger(*votes, signer).Build();
  ASSERT_TRUE(
      votes->ExecSQL("delete from JoinUser where JoinUserID=(select max(JoinUserID) "
                     "from JoinUser)"));
  TBallotLedger again(*votes, signer);  // a restart counts the tables first
  ASSERT_TRUE(again.Build());
  const std::vector<TLogHeadRow> heads = Heads();
  ASSERT_EQ(heads.size(), 2U);
  EXPECT_EQ(heads[0].Counts, "5:3");
  EXPECT_EQ(heads[1].Counts, "5:2");
  EXPECT_EQ(heads[1].Ballots, 2);
  EXPECT_EQ(heads[1].Size, 3);
  bool said = false;
  for (const std::string& m : log.Messages())
    said |= m.find("The vote rows of poll 7 are not what its ballot log adds up to") == 0;
  EXPECT_TRUE(said);
}

// A vote database cleared or restored under the running program: the trees
// are built again from what it holds.
TEST_F(BallotLedgerTest, AfterTheDatabaseIsReplacedTheTreesAreBuiltAgain) {
  TBallotLedger ledger(*votes, signer);
  for (int n = 0; n < 3; ++n) Ballot(n);
  ASSERT_TRUE(ledger.Build());
  for (const char* table : {"JoinUser", "QuorinLog", "QuorinLogVote", "QuorinLogHead", "QuorinKey"})
    ASSERT_TRUE(votes->ExecSQL(std::string("delete from ") + table));
  for (int n = 10; n < 12; ++n) Ballot(n);
  ledger.Forget();
  ASSERT_TRUE(ledger.Build());
  EXPECT_EQ(ledger.Size(7), 2U);
  EXPECT_EQ(ledger.LatestHead(7)->Root, HashHex(RootOfEntries(2)));
  EXPECT_EQ(ledger.PublicKey(), signer.PublicKey());
  EXPECT_EQ(votes->BallotLogPublicKey(""), signer.PublicKey());  // stored again
}

TEST_F(BallotLedgerTest, TheKeyIsMadeOnceAndKeptForItsOwnerAlone) {
  const auto file = dir.Path() / "Quorin.log.key";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(TLogSigner(file).PublicKey(), signer.PublicKey());
  EXPECT_EQ(signer.PublicKey().size(), 44U);
  test::WriteFile(dir.Path() / "short.key", "not a key");
  EXPECT_THROW(TLogSigner(dir.Path() / "short.key"), std::runtime_error);
}

}  // namespace
}  // namespace quorin
