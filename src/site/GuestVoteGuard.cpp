/*
 * Holds the last claim time of each poll-and-key slot in a map, beside a queue of claims whose
 * front is dropped as it ages. Claim prunes, tests and records under one hold of the mutex, so two
 * simultaneous ballots with the same key cannot both pass a positive interval. Release erases only
 * the map entry; Forget pops the queue's later.
 */
#include "GuestVoteGuard.h"

#include <algorithm>
#include <cmath>

namespace quorin {

// The number contains no "|", so different pairs never share a slot, whatever the key holds.
std::string TGuestVoteGuard::Slot(int64_t pollId, const std::string& key) {
  return std::to_string(pollId) + "|" + key;
}

void TGuestVoteGuard::Load(int intervalMinutes, double nowJulian) {
  std::vector<TGuestVoteRow> rows;
  if (intervalMinutes > 0) {
    const double since = nowJulian - intervalMinutes / 1440.0;
    // Rows older than the interval are no longer needed (one scan, at start).
    db_.ForgetGuestVotes(since);
    rows = db_.ReadGuestVotes(since);
  }
  // Locked only after the database work, so claims do not wait for it.
  std::lock_guard guard(mutex_);
  last_.clear();
  order_.clear();
  for (const TGuestVoteRow& r : rows) {
    last_[Slot(r.PollID, r.VoterKey)] = r.CreateDate;
    order_.push_back({r.CreateDate, r.PollID, r.VoterKey});
  }
}

void TGuestVoteGuard::Forget(double before) {
  while (!order_.empty() && (order_.front().time < before || order_.size() > MaxEntries)) {
    const TEntry& e = order_.front();
    const auto it = last_.find(Slot(e.pollId, e.key));
    // Only when no later claim of the slot stands.
    if (it != last_.end() && it->second <= e.time) last_.erase(it);
    order_.pop_front();
  }
}

// With 30 minutes and a claim 10.5 minutes old, 19.5 remain and the result is 20.
int TGuestVoteGuard::MinutesLeft(double claimedAt, int intervalMinutes, double nowJulian) {
  const double interval = intervalMinutes / 1440.0;
  if (nowJulian - claimedAt >= interval) return 0;
  // Whole minutes, up; a hair's rounding error of the day fractions does not
  // count as a minute.
  return std::max(1, static_cast<int>(std::ceil((claimedAt + interval - nowJulian) * 1440 - 1e-6)));
}

int TGuestVoteGuard::Claim(int64_t pollId, const std::vector<std::string>& keys,
                           int intervalMinutes, double nowJulian) {
  const double interval = intervalMinutes / 1440.0;
  std::lock_guard guard(mutex_);
  Forget(nowJulian - interval);
  for (const std::string& key : keys) {
    const auto it = last_.find(Slot(pollId, key));
    if (it == last_.end()) continue;
    if (const int left = MinutesLeft(it->second, intervalMinutes, nowJulian)) return left;
  }
  // A separate pass, so a refusal on a later key leaves no earlier one claimed.
  for (const std::string& key : keys) {
    last_[Slot(pollId, key)] = nowJulian;
    order_.push_back({nowJulian, pollId, key});
  }
  return 0;
}

void TGuestVoteGuard::Release(int64_t pollId, const std::vector<std::string>& keys,
                              double claimedAt) {
  std::lock_guard guard(mutex_);
  for (const std::string& key : keys) {
    const auto it = last_.find(Slot(pollId, key));
    // Exact equality: claimedAt must be the very value Claim stored.
    if (it != last_.end() && it->second == claimedAt) last_.erase(it);
  }
}

}  // namespace quorin
