// The guest-vote guard's memory of addresses: when each address last cast an
// anonymous ballot on each poll (used when the guard counts by address; a
// browser's own ballots are remembered by the browser, see VoteClaim.h).
// Checked and claimed in memory, so a refused ballot pays no database work
// for it. A recorded ballot saves its claims in its own transaction
// (PostVote writes them with the ballot), so the vote database holds a claim
// exactly when it holds the ballot, and Load reads them back at the next
// start: the guard survives a restart, a crash included.
//
// Memory: entries older than the interval are forgotten as new ones come;
// at most MaxEntries are kept (the oldest go first, so a flood of new
// addresses cannot fill the memory). Thread-safe.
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
  // Whole minutes left (at least 1) of a claim made at `claimedAt`; 0 when
  // the interval has passed.
  static int MinutesLeft(double claimedAt, int intervalMinutes, double nowJulian);
  // Undoes a claim whose ballot was not recorded (a later claim of the same
  // keys stays).
  void Release(int64_t pollId, const std::vector<std::string>& keys, double claimedAt);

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
};

}  // namespace quorin
