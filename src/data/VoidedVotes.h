// Ballots an administrator voided, kept on the record: a voided vote row
// moves from JoinUser to QuorinVoidedVote (the same columns and its
// JoinUserID, with the void that moved it), so it leaves every count, page
// and export without a change to them, and a restore moves it back under its
// own number. Each void and each restore is a row of QuorinVoid (who, when,
// the rule that chose the rows, the reason, how many moved). Tables older
// readers of the file ignore (made by TDBQuorin::EnsureIndexes).
//
// Every value bound. Writes run in one transaction under the vote
// database's lock; failures are logged and reported as stated. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DBQuorin.h"

namespace quorin {

// One vote row of a poll, counted or voided.
struct TVoteRow {
  int64_t JoinUserID = 0;
  int32_t TargetID = 0;
  int64_t UserID = 0;
  std::string IP;
  double CreateDate = 0;  // Julian day number, local time
  int32_t Agent = 0;      // its signals (TBallotWrite::Agent, Shown)
  int32_t Shown = -1;
};

// One void or restore.
struct TVoidRecord {
  int32_t PollID = 0;
  bool Restore = false;
  std::string AdminName;
  std::string Rule;    // what chose the rows, as the administrator gave it
  std::string Reason;  // why
};

// What the public statistics say of a poll's voided votes.
struct TVoidSummary {
  int64_t Voided = 0;     // vote rows voided now
  double LastChange = 0;  // the last void or restore (Julian, local); 0: none
};

// The poll's vote rows, oldest first: those that count, or those voided.
// False (logged) on failure.
bool ReadPollVotes(TDBQuorin& db, int32_t pollId, bool voided,
                   std::vector<TVoteRow>& rows) noexcept;

// Voids (or, with record.Restore, restores) the rows `ids` of the poll that
// count (are voided) now, and records it; the number of rows moved, or -1
// (logged, nothing changed) on failure. A restored row of a logged-in voter
// who has voted in the poll again since stays voided: the poll's rule about
// a second ballot would otherwise be broken.
int64_t MoveVotes(TDBQuorin& db, const std::vector<int64_t>& ids,
                  const TVoidRecord& record) noexcept;

TVoidSummary ReadVoidSummary(TDBQuorin& db, int32_t pollId) noexcept;

}  // namespace quorin
