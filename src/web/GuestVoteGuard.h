// The guest-vote guard's memory: when each visitor (a browser's voter id, or
// an address) last cast an anonymous ballot on each poll. Checked and
// claimed in memory, so a ballot pays no database work for it; the claims
// are saved to the vote database in the background (Save, about once a
// second, and when the service stops) and read back at the next start, so
// the guard survives a restart (a crash loses at most the last second).
//
// Memory: entries older than the interval are forgotten as new ones come;
// at most MaxEntries are kept (the oldest go first, so a flood of new
// browsers cannot fill the memory). Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin {

class TGuestVoteGuard {
 public:
  static constexpr size_t MaxEntries = 1000000;

  explicit TGuestVoteGuard(TDBQuorin& db) : db_(db) {}

  // Replaces the memory by the saved claims of the last `intervalMinutes`,
  // and deletes the saved rows older than that.
  void Load(int intervalMinutes, double nowJulian);
  // When none of the keys voted on the poll within the interval: claims them
  // all for `nowJulian` and returns 0. Otherwise the whole minutes left
  // (at least 1) and nothing changes.
  int Claim(int64_t pollId, const std::vector<std::string>& keys, int intervalMinutes,
            double nowJulian);
  // Undoes a claim whose ballot was not recorded (a later claim of the same
  // keys stays).
  void Release(int64_t pollId, const std::vector<std::string>& keys, double claimedAt);
  // Saves the claims made since the last save (nothing to do: no write). On
  // failure they are kept for the next save (at most MaxEntries).
  void Save();

 private:
  struct TEntry {
    double time;
    int64_t pollId;
    std::string key;
  };
  static std::string Slot(int64_t pollId, const std::string& key);
  void Forget(double before);  // under mutex_

  TDBQuorin& db_;
  std::mutex mutex_;
  std::unordered_map<std::string, double> last_;  // slot -> Julian time
  std::deque<TEntry> order_;                      // claims, oldest first
  std::vector<TGuestVoteRow> unsaved_;
};

}  // namespace quorin
