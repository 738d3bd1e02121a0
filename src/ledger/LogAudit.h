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
#include <unordered_map>
#include <vector>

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
  // The counts all the entries give: counted, voided, and counted per target.
  int64_t Counted() const { return counted_; }
  int64_t Voided() const { return voided_; }

 private:
  struct TRow {
    int64_t Seq;
    int32_t Target;
    enum : uint8_t { Counted, Voided, Gone } State;
  };
  struct TState {
    int64_t Ballots = 0, Voided = 0;
    std::string Counts, Root;
  };
  void Apply(const std::string& entry);
  // A void, restore or remove entry's rows change state.
  void Move(const std::vector<double>& entries, const std::vector<double>& targets,
            const std::string& kind);
  TRow* FindRow(int64_t seq, int32_t target, uint8_t state);
  std::string CountsText() const;
  void CheckHead(const TLogHeadRow& head, const std::string& what);
  void Find(const std::string& text);

  int32_t pollId_;
  std::string publicKey_;
  std::vector<TLogHeadRow> heads_, kept_;
  std::map<int64_t, TState> states_;  // at the heads' sizes
  std::vector<std::string> findings_;
  // Roots are taken only at the tree's full size, which never reads leaves back.
  TMerkleStore tree_;
  int64_t size_ = 0;
  std::vector<TRow> rows_;  // in Seq order
  std::unordered_map<std::string, std::vector<size_t>> byVoter_;
  std::map<int32_t, int64_t> preCounted_, preVoided_;  // rows from before the log
  std::map<int32_t, int64_t> perTarget_;               // counted rows per target
  int64_t counted_ = 0, voided_ = 0;
  int64_t unattributed_ = 0;  // earlier rows replaced whose target the log cannot tell
};

}  // namespace quorin
