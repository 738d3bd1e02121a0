#include "VoteCounts.h"

#include "DataBase.h"
#include "core/Log.h"

namespace quorin {

uint64_t TVoteCounts::Stamp(TDataBase& db) {
  if (!db.Connected()) return 0;
  // Total changes in the low bits (rows this connection's open transaction
  // wrote, which its readers see), committed writes and undos above: all
  // must hold still.
  return (db.WriteGeneration() << 40) ^ (db.UndoCount() << 52) ^ db.ChangeCount();
}

TPollCounts TVoteCounts::Get(TDataBase& db, int32_t pollId) {
  try {
    const uint64_t stamp = Stamp(db);
    {
      std::lock_guard guard(mutex_);
      auto it = entries_.find(pollId);
      if (it != entries_.end() && it->second.stamp == stamp) return it->second.counts;
    }
    TPollCounts counts;
    TSQLiteTable rows =
        db.Query("select TargetID, count(*) from JoinUser where PollID=?1 group by TargetID",
                 {int64_t{pollId}});
    for (; !rows.Eof(); rows.Next()) {
      const auto n = static_cast<int32_t>(rows.FieldAsInteger(1));
      counts.ByTarget[static_cast<int32_t>(rows.FieldAsInteger(0))] = n;
      counts.Total += n;
    }
    std::lock_guard guard(mutex_);
    // Cached only when nothing was written while counting.
    if (Stamp(db) == stamp) entries_[pollId] = {stamp, counts};
    return counts;
  } catch (const std::exception& e) {
    Log(e.what());
    return {};
  }
}

void TVoteCounts::Recorded(TDataBase& db, uint64_t before, const std::vector<TVoteDelta>& deltas) {
  try {
    const uint64_t after = Stamp(db);
    std::lock_guard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      bool replaced = false;
      for (const auto& d : deltas) replaced = replaced || (d.PollId == it->first && d.Replaced);
      if (it->second.stamp != before || replaced) {
        it = entries_.erase(it);
        continue;
      }
      // The ballots wrote only their polls' rows: every other valid entry stays valid.
      it->second.stamp = after;
      for (const auto& d : deltas) {
        if (d.PollId != it->first) continue;
        for (int32_t t : d.Added) ++it->second.counts.ByTarget[t];
        it->second.counts.Total += static_cast<int32_t>(d.Added.size());
      }
      ++it;
    }
  } catch (const std::exception& e) {
    Log(e.what());
    Clear();
  }
}

void TVoteCounts::Clear() {
  std::lock_guard guard(mutex_);
  entries_.clear();
}

}  // namespace quorin
