// What the vote writer asks the vote database about a batch of ballots, and
// what it writes for those that count (TDBQuorin::ReadBallotFacts and
// WriteBallots). The rules that turn facts into a reply are the site's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorin {

// A vote row as the ballot log names it: its ballot's entry (0: a row from
// before the log) and its target.
using TLogRow = std::pair<int64_t, int32_t>;

// One ballot's question: who votes in which poll, for which targets (as
// sent, unchecked), the guest keys ("a:" + address) whose claims decide
// an anonymous ballot, and the salt of the work challenge it paid with
// (which pays for one ballot only).
struct TBallotQuestion {
  int32_t PollID = 0;
  int32_t UserID = 0;  // 0: a guest
  std::vector<int32_t> Targets;
  std::vector<std::string> GuestKeys;
  std::string WorkSalt;  // its work challenge's salt, marked spent with it; "" for none
};

// What the database held for it, read under its keys' locks.
struct TBallotFacts {
  bool PollOnline = false;  // the poll exists and is online (Active)
  int64_t CanRepost = 0;    // the poll's; 0 for a missing poll
  int64_t AllowVotes = 0;   // the poll's; 0 for a missing poll
  // The user's earlier votes in the poll (row order), each target's name
  // ("" for one that no longer exists); empty for a guest or a first vote.
  std::vector<std::string> VotedNames;
  // The same rows: each one's ballot-log entry (0: from before the log) and target.
  std::vector<TLogRow> VotedRows;
  bool VotedBefore = false;
  std::vector<bool> InPoll;              // per target: linked to the poll
  std::vector<std::string> TargetNames;  // per target: its name, "" if missing
  std::vector<double> GuestVoteTimes;    // per guest key: its saved claim, 0 for none
  bool WorkSpent = false;                // its work challenge paid for a ballot already
};

// What a ballot that counts writes.
struct TBallotWrite {
  int32_t PollID = 0;
  int32_t UserID = 0;
  bool ReplaceVotes = false;  // delete the user's earlier votes in the poll first
  std::vector<int32_t> Targets;
  std::string IP;
  std::vector<std::string> GuestKeys;  // claims saved with the ballot
  double ClaimedAt = 0;                // their time (Julian day number, local)
  std::string WorkSalt;                // marked spent with the ballot ("" none)
  int64_t WorkExpires = 0;             // until when (Unix seconds) it must stay marked
  // What the signals of a bought ballot read (QuorinBallotSign, one row per
  // vote row): the User-Agent's hash (0: none sent), and the seconds from
  // the ballot's showing to its casting (-1: not known).
  int32_t Agent = 0;
  int32_t Shown = -1;
  // Its entry in the poll's ballot log (BallotLog.h): Seq and text; none
  // when LogSeq is 0.
  int64_t LogSeq = 0;
  std::string LogEntry;
  // With ReplaceVotes: the earlier vote rows of the user it deletes.
  std::vector<TLogRow> ReplacedRows;
};

}  // namespace quorin
