// The ballot log's check over a real vote database: a log nobody touched
// checks, with voids, restores, an account's re-vote and votes from before
// the log; each change made behind the log is named — a vote row deleted,
// inserted or moved to another target, an entry rewritten or removed, a
// head altered, the log cut, and a database put back under heads kept
// elsewhere.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VoteFixture.h"
#include "data/PollEdits.h"
#include "data/UserAccounts.h"
#include "data/VoidedVotes.h"
#include "ledger/BallotLedger.h"
#include "ledger/StoredLog.h"

namespace quorin {
namespace {

class LogAuditTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();
    AddPoll({.id = 7, .title = "七", .allowVotes = 2});
    AddTarget(5, "甲");
    AddTarget(6, "乙");
    Link(7, 5);
    Link(7, 6);
  }
  // One ballot as the vote writer writes it: its entry, its rows, each row's
  // entry; an account's re-vote deletes its earlier rows first.
  void Ballot(std::vector<int32_t> targets, int user = 0) {
    ASSERT_TRUE(votes->RunTransaction([&] {
      std::vector<TLogRow> replaced;
      if (user) {
        TSQLiteTable t = votes->Query(
            "select coalesce(l.Seq,0),v.TargetID from JoinUser as v left join QuorinLogVote as l "
            "on l.JoinUserID=v.JoinUserID where v.PollID=7 and v.UserID=?1",
            {int64_t{user}});
        for (; !t.Eof(); t.Next())
          replaced.emplace_back(t.FieldAsInteger(0), static_cast<int32_t>(t.FieldAsInteger(1)));
      }
      if (user)
        votes->Execute("delete from JoinUser where PollID=7 and UserID=?1", {int64_t{user}});
      const std::string voter =
          user ? "user" + std::to_string(user) : "guest" + std::to_string(++n_);
      const int64_t seq =
          AppendLogEntry(*votes, 7, BallotLogEntry(7, LogTime(), targets, voter, replaced, "n"));
      for (const int32_t t : targets) {
        Vote(7, t, user);
        votes->Execute(
            "insert into QuorinLogVote (JoinUserID,PollID,Seq) values ((select "
            "max(JoinUserID) from JoinUser),7,?1)",
            {seq});
      }
    }));
  }
  // A server's round: a new ledger reads the rows again, as after a restart.
  void SignHeads() {
    TBallotLedger ledger(*votes, signer, &witness);
    ASSERT_TRUE(ledger.Build());
  }
  std::vector<std::string> Findings(const std::vector<TLogHeadRow>& kept = {}) {
    std::string error;
    const auto audit = AuditStoredLog(*votes, 7, signer.PublicKey(), kept, error);
    EXPECT_TRUE(audit) << error;
    return audit ? audit->Findings() : std::vector<std::string>{"unreadable: " + error};
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  int64_t LastRow() { return Count("select max(JoinUserID) from JoinUser"); }

  TLogSigner signer{dir.Path() / "Quorin.log.key"};
  TLogWitness witness{dir.Path() / "Quorin.log.heads"};
  int n_ = 0;
};

TEST_F(LogAuditTest, ALogNobodyTouchedChecksWithVoidsRestoresReVotesAndOlderVotes) {
  AddUser(3, "u3", "三");
  Vote(7, 5);  // from before the log
  Vote(7, 6);
  StartLogs(*votes);
  Ballot({5});
  Ballot({5, 6}, 3);
  SignHeads();
  Ballot({6}, 3);  // the account's re-vote replaces its two rows
  const int64_t guest = Count("select min(JoinUserID) from JoinUser where PollID=7 and UserID=0");
  ASSERT_EQ(MoveVotes(*votes, {guest}, {7, false, "boss", "ballots", "bought"}), 1);  // older row
  ASSERT_EQ(MoveVotes(*votes, {LastRow()}, {7, false, "boss", "ballots", "bought"}), 1);
  ASSERT_EQ(MoveVotes(*votes, {LastRow()}, {7, true, "boss", "ballots", "wrong"}),
            0);  // not voided
  SignHeads();
  EXPECT_EQ(Joined(Findings()), "");
  // An administrator's deletions take votes away on the record.
  Ballot({5, 6}, 3);
  ASSERT_TRUE(DeleteAccount(*votes, 3));
  Ballot({6});
  ASSERT_TRUE(UnlinkTarget(*votes, 7, 6));
  SignHeads();
  EXPECT_EQ(Joined(Findings()), "");
  EXPECT_EQ(Count("select count(*) from QuorinLog where Entry like '{\"kind\":\"remove\"%'"), 2);
  std::string error;
  const auto audit = AuditStoredLog(*votes, 7, signer.PublicKey(), {}, error);
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->Counted(), Count("select count(*) from JoinUser where PollID=7"));
  EXPECT_EQ(audit->Voided(), 2);
}

TEST_F(LogAuditTest, EachChangeBehindTheLogIsNamed) {
  const struct {
    const char* name;
    const char* sql;  // ?1: the newest vote row
    const char* finding;
  } cases[] = {
      {"row deleted", "delete from JoinUser where JoinUserID=?1",
       "entry 4's vote for target 6 has no vote row (a row deleted?)"},
      {"row inserted",
       "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) select 7,5,0,'10.9.9.9',"
       "CreateDate from JoinUser where JoinUserID=?1",
       "belongs to no entry of the log (a row inserted?)"},
      {"target changed", "update JoinUser set TargetID=5 where JoinUserID=?1",
       "names entry 4, which has no such counted vote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(votes->ExecSQL("delete from JoinUser"));
    ASSERT_TRUE(votes->ExecSQL("delete from QuorinLog"));
    ASSERT_TRUE(votes->ExecSQL("delete from QuorinLogVote"));
    ASSERT_TRUE(votes->ExecSQL("delete from QuorinLogHead"));
    for (int i = 0; i < 4; ++i) Ballot({i % 2 ? 6 : 5});
    SignHeads();
    EXPECT_EQ(Joined(Findings()), "");
    ASSERT_TRUE(votes->ExecSQL(c.sql, {LastRow()}));
    SignHeads();  // the next head counts what the tables hold
    const std::string found = Joined(Findings());
    EXPECT_NE(found.find(c.finding), std::string::npos) << found;
    EXPECT_NE(found.find("(vote rows changed behind the log)"), std::string::npos) << found;
  }
}

TEST_F(LogAuditTest, ARewrittenEntryAnAlteredHeadAndACutLogAreNamed) {
  for (int i = 0; i < 5; ++i) Ballot({5});
  SignHeads();
  ASSERT_TRUE(votes->ExecSQL("update QuorinLog set Entry=replace(Entry,'[5]','[6]') where Seq=2"));
  ASSERT_TRUE(votes->ExecSQL("update QuorinLogHead set Voided=1"));
  std::string found = Joined(Findings());
  EXPECT_NE(found.find("head of size 5 signed "), std::string::npos) << found;
  EXPECT_NE(found.find(": its root is not the root of entries 1-5 (the log was rewritten)"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find(": its signature does not verify under the log's public key"),
            std::string::npos)
      << found;
  // An entry taken out of the middle: the log cannot even be read as one.
  ASSERT_TRUE(votes->ExecSQL("delete from QuorinLog where Seq=3"));
  std::string error;
  EXPECT_FALSE(AuditStoredLog(*votes, 7, signer.PublicKey(), {}, error));
  EXPECT_EQ(error, "the log has no entry 3 below its last, 5 (an entry deleted?)");
  // The last entries cut, with their rows.
  ASSERT_TRUE(votes->ExecSQL("delete from QuorinLog where Seq>=3"));
  ASSERT_TRUE(
      votes->ExecSQL("delete from JoinUser where JoinUserID in (select JoinUserID from "
                     "QuorinLogVote where Seq>=3)"));
  found = Joined(Findings());
  EXPECT_NE(found.find("the log holds only 2 entries (the log went back or was cut)"),
            std::string::npos)
      << found;
}

// A database put back from a backup loses the heads signed since; the
// witness file (or an observer) kept them.
TEST_F(LogAuditTest, ADatabasePutBackUnderKeptHeadsIsALogThatWentBack) {
  for (int i = 0; i < 3; ++i) Ballot({5});
  SignHeads();
  for (int i = 0; i < 3; ++i) Ballot({6});
  SignHeads();
  // The backup: three ballots and their head.
  ASSERT_TRUE(
      votes->ExecSQL("delete from JoinUser where JoinUserID in (select JoinUserID from "
                     "QuorinLogVote where Seq>3)"));
  ASSERT_TRUE(votes->ExecSQL("delete from QuorinLog where Seq>3"));
  ASSERT_TRUE(votes->ExecSQL("delete from QuorinLogHead where Size>3"));
  EXPECT_EQ(Joined(Findings()), "");  // alone, the database looks whole
  const std::vector<TLogHeadRow> kept = TLogWitness::Read(witness.File(), 7);
  ASSERT_EQ(kept.size(), 2U);
  std::string found = Joined(Findings(kept));
  EXPECT_NE(found.find("kept head of size 6 signed " + kept[1].Time +
                       ": the log holds only 3 entries (the log went back or was cut)"),
            std::string::npos)
      << found;
  for (int i = 0; i < 3; ++i) Ballot({5});  // new ballots fill the same places
  SignHeads();
  found = Joined(Findings(kept));
  EXPECT_NE(found.find("kept head of size 6 signed " + kept[1].Time +
                       ": its root is not the root of entries 1-6 (the log was rewritten)"),
            std::string::npos)
      << found;
}

}  // namespace
}  // namespace quorin
