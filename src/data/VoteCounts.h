// A cache of the vote counts of polls (JoinUser rows per target and in
// total), so a ballot or a statistics page does not count every vote of a
// large poll again. Counts are the same as counting the rows at that moment.
//
// Validity: an entry is stamped with the connection's change counter
// (ChangeCount), the file's write generation and the undo count
// taken before it was counted, and is used only while all are unchanged: any
// write or rollback through the connection, a commit through another handle
// of this process, or (within a second) a write by another program makes
// every entry stale (readers share the connection and may see rows a
// rollback undoes). The vote submission, which writes under the vote
// database's lock, brings the entries forward itself (Recorded), so voting
// does not empty the cache. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorin {

class TDataBase;

// What one recorded ballot changed: rows added for targets of a poll, and
// whether it deleted the voter's earlier rows of that poll.
struct TVoteDelta {
  int32_t PollId = 0;
  std::vector<int32_t> Added;
  bool Replaced = false;
};

struct TPollCounts {
  std::map<int32_t, int32_t> ByTarget;  // TargetID -> JoinUser rows
  int32_t Total = 0;
  int32_t Of(int32_t targetId) const {
    auto it = ByTarget.find(targetId);
    return it == ByTarget.end() ? 0 : it->second;
  }
};

class TVoteCounts {
 public:
  // The counts of a poll, counted now when the cache has none valid. On a
  // failed count nothing is cached and the failure is logged (0 counts).
  TPollCounts Get(TDataBase& db, int32_t pollId);

  // The change stamp of the connection (call before a vote's first write).
  static uint64_t Stamp(TDataBase& db);
  // After committed ballots: `before` is the stamp before their first
  // write, and nothing but these ballots was written since. A poll with a
  // replacing ballot loses its entry; the other entries move forward.
  void Recorded(TDataBase& db, uint64_t before, const std::vector<TVoteDelta>& deltas);
  void Clear();

 private:
  struct TEntry {
    uint64_t stamp;
    TPollCounts counts;
  };
  std::mutex mutex_;
  std::map<int32_t, TEntry> entries_;
};

}  // namespace quorin
