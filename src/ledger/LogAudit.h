// Checks one poll's ballot log as anyone holding it can, and, given the
// vote rows, the rows against it. Replays the entries in order (the counts
// they give at every head's size), recomputes the tree, and finds:
//   - an entry that is not one of the poll's, or voids, restores, removes
//     or replaces votes the log does not have;
//   - a head whose signature does not verify under the public key, that is
//     larger than the log, whose root is not the root of the entries under
//     it (the log rewritten), or whose counts are not what the entries give
//     (vote rows changed behind the log);
//   - the same for kept heads (an observer's, or the server's witness file):
//     a kept head the log no longer holds is a log that went back;
//   - with the rows: a row whose entry did not choose its target, a row that
//     belongs to no entry, an entry's vote that has no row.
// Each finding names the entry, head or vote row it is about, in English.
// Pure apart from its inputs; one object per check, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogTally.h"
#include "MerkleStore.h"
#include "data/BallotLog.h"

namespace quorin {

class TLogAudit {
 public:
  static constexpr size_t MaxFindings = 50;  // then the check stops listing

  // `heads`: the log's own heads; `kept`: heads kept elsewhere (may be
  // empty). `publicKey`: base64, as the site shows it.
  TLogAudit(int32_t pollId, std::string publicKey, std::vector<TLogHeadRow> heads,
            std::vector<TLogHeadRow> kept);
  ~TLogAudit();

  // Feeds the next entries, in order, from the first.
  void Entries(const std::vector<std::string>& entries);
  // After the last entry: the heads' checks.
  void Finish();
  // After Finish: the rows against the entries.
  void Rows(const std::vector<TLoggedVote>& rows);

  int64_t EntryCount() const { return size_; }
  const std::vector<std::string>& Findings() const { return findings_; }
  // The counts all the entries give.
  int64_t Counted() const { return tally_.Counted(); }
  int64_t Voided() const { return tally_.Voided(); }

 private:
  enum TState : uint8_t { IsCounted, IsVoided, IsGone };
  struct TRow {
    int64_t Seq;
    int32_t Target;
    TState State;
  };
  struct THeadState {
    int64_t Ballots = 0, Voided = 0;
    std::string Counts, Root;
  };
  void Apply(const std::string& entry);
  // Rows of an entry that change state: (entries[i], targets[i]) from
  // `from` to `to`; `verb` names the change in a finding.
  void Move(const std::vector<double>& entries, const std::vector<double>& targets, TState from,
            TState to, const char* verb);
  TRow* FindRow(int64_t seq, int32_t target, TState state);
  void CheckHead(const TLogHeadRow& head, const std::string& what);
  void Find(const std::string& text);

  int32_t pollId_;
  std::string publicKey_;
  std::vector<TLogHeadRow> heads_, kept_;
  std::map<int64_t, THeadState> states_;  // at the heads' sizes
  std::vector<std::string> findings_;
  // Roots are taken only at the tree's full size, which never reads leaves back.
  TMerkleStore tree_;
  TLogTally tally_;
  int64_t size_ = 0;
  std::vector<TRow> rows_;                             // in Seq order
  std::map<int32_t, int64_t> preCounted_, preVoided_;  // rows from before the log
};

}  // namespace quorin
