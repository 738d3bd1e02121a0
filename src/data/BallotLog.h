// The ballot log's rows: each poll's entries in the order they were
// committed (QuorinLog: PollID, Seq from 1, the entry's text), which entry
// each vote row came with (QuorinLogVote), and the signed heads of the
// poll's tree (QuorinLogHead). The tree, its heads' signing and the proofs
// are the ledger's (src/ledger); here are the rows and the entries' text.
//
// An entry is one flat JSON object, keys in the order written here, no
// blanks; its text is what the tree hashes, so it never changes once written:
//   {"kind":"ballot","poll":7,"time":"2026-12-18T09:30:00Z","targets":[5,6],
//    "voter":"<hex>","replaced":[3,0],"replacedTargets":[6,6],"nonce":"<hex>"}
//   {"kind":"void"|"restore","poll":7,"time":…,"entries":[12,40],
//    "targets":[5,6],"reason":"…"}   (each vote row moved: its ballot's
//    entry, 0 for a row from before the log, and its target)
//   {"kind":"remove","poll":7,"time":…,"entries":[12,0],"targets":[5,6],
//    "reason":"…"}   (counted rows deleted by an administrator: a target
//    taken out of the poll or deleted, an account deleted)
//   {"kind":"start","poll":7,"time":…,"targets":[5,6],"counts":[120,80],
//    "voided":[3,0]}   (the rows a poll had, counted and voided, when its
//    log began)
// "voter" commits to the voter without naming them (the site's keyed hash:
// an account's is the same for all its ballots in a poll, a guest's differs
// for each); "replaced" and "replacedTargets" name the counted vote rows of
// the voter's earlier ballots in the poll this one deleted (an account's
// re-vote): each row's ballot entry (0: from before the log) and target.
//
// Reads and writes: noexcept, failures logged; the batch parts raise, inside
// the vote writer's transaction (Ballots.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BallotFacts.h"
#include "DBQuorin.h"

namespace quorin {

// One signed head of a poll's tree.
struct TLogHeadRow {
  int32_t PollID = 0;
  int64_t Size = 0;       // entries under it
  std::string Root;       // hex
  std::string Time;       // when signed, LogTime's form
  int64_t Ballots = 0;    // vote rows counted or voided, as the tables held them
  int64_t Voided = 0;     // of them voided
  std::string Signature;  // base64 Ed25519 over the head's signed text (ledger)
  // The counted rows per target, ascending by target: "5:120,6:80" ("" none).
  std::string Counts;
};

// One vote row of a poll with the entry it came with (0: none).
struct TLoggedVote {
  int64_t JoinUserID = 0;
  int32_t TargetID = 0;
  int64_t Seq = 0;
  bool Voided = false;
};

// Now, as entries and heads write it: "yyyy-mm-ddThh:mm:ssZ" (UTC), or
// `seconds` after now.
std::string LogTime(int64_t seconds = 0);

std::string BallotLogEntry(int32_t pollId, const std::string& time,
                           const std::vector<int32_t>& targets, const std::string& voter,
                           const std::vector<TLogRow>& replaced, const std::string& nonce);
// votes: per row moved, its ballot's entry (0: none) and its target.
std::string MoveLogEntry(bool restore, int32_t pollId, const std::string& time,
                         const std::vector<TLogRow>& votes, const std::string& reason);
std::string RemoveLogEntry(int32_t pollId, const std::string& time,
                           const std::vector<TLogRow>& votes, const std::string& reason);

// Which counted rows an administrator's deletion takes away.
enum class TVoteRemoval { TargetOfPoll, Target, Account };
// Inside the caller's transaction, before the rows go: a "remove" entry in
// the log of each poll that has one and loses rows (raises). `pollId` only
// for TargetOfPoll; `id` the target or the account.
void LogVoteRemoval(TDBQuorin& db, TVoteRemoval what, int64_t pollId, int64_t id);
struct TStartCount {
  int32_t TargetID = 0;
  int64_t Counted = 0, Voided = 0;
};
std::string StartLogEntry(int32_t pollId, const std::string& time,
                          const std::vector<TStartCount>& counts);

// A ballot's receipt: "<Seq>-<nonce>", its entry's place and nonce.
inline std::string LogReceipt(int64_t seq, const std::string& nonce) {
  return std::to_string(seq) + "-" + nonce;
}
// The receipt of the user's latest counted ballot in the poll; "" for none.
std::string ReadBallotReceipt(TDBQuorin& db, int64_t userId, int64_t pollId) noexcept;

// Appends `entry` to the poll's log inside the caller's transaction; its
// Seq (raises).
int64_t AppendLogEntry(TDBQuorin& db, int32_t pollId, const std::string& entry);

// The number of entries of the poll's log; -1 on failure.
int64_t LogSize(TDBQuorin& db, int32_t pollId) noexcept;
// The first Seq missing below the poll's last entry; 0 when none is (or on
// failure).
int64_t FirstLogGap(TDBQuorin& db, int32_t pollId) noexcept;
// The polls that have a log, ascending, each with its size: a few index
// reads per poll, whatever the logs' sizes. False on failure.
bool ReadLogSizes(TDBQuorin& db, std::vector<std::pair<int32_t, int64_t>>& sizes) noexcept;
// Entries [first, end) of the poll's log by Seq (1-based): each entry's
// text, in order. False on failure.
bool ReadLogEntries(TDBQuorin& db, int32_t pollId, int64_t first, int64_t end,
                    std::vector<std::string>& entries) noexcept;
// In one read: the log's size and the poll's vote rows, counted and voided,
// as a head states them (Size, Ballots, Voided, Counts). False on failure.
bool ReadLogState(TDBQuorin& db, int32_t pollId, TLogHeadRow& state) noexcept;
// Every vote row of the poll, counted then voided, by JoinUserID.
bool ReadLoggedVotes(TDBQuorin& db, int32_t pollId, std::vector<TLoggedVote>& votes) noexcept;

bool StoreLogHead(TDBQuorin& db, const TLogHeadRow& head) noexcept;
// The poll's heads, oldest first.
bool ReadLogHeads(TDBQuorin& db, int32_t pollId, std::vector<TLogHeadRow>& heads) noexcept;
std::optional<TLogHeadRow> LatestLogHead(TDBQuorin& db, int32_t pollId) noexcept;
// The poll's heads [start, end) in the order signed (0-based), and how many
// it has in all.
bool ReadLogHeadPage(TDBQuorin& db, int32_t pollId, int64_t start, int64_t end,
                     std::vector<TLogHeadRow>& heads, int64_t& total) noexcept;

// Begins the logs of polls that have vote rows and no log yet: a "start"
// entry with their counts. Run at start-up (after EnsureIndexes).
void StartLogs(TDBQuorin& db) noexcept;

}  // namespace quorin
