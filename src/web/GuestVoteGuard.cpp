/*
 * Keeps the claims in three places under one mutex: last_ tells whether a slot is still blocked,
 * order_ which claims to drop first, unsaved_ what the database has yet to get. A new claim enters
 * all three, but Release leaves its order_ entry behind, so Forget must cope with entries whose
 * slot is gone or newer. Database calls run outside the mutex, so ballots do not wait for them.
 */
#include "GuestVoteGuard.h"

#include <algorithm>
#include <cmath>

namespace quorin {

// The number holds no "|", so two different pairs cannot give the same slot, whatever the key
// contains.
std::string TGuestVoteGuard::Slot(int64_t pollId, const std::string& key) {
  return std::to_string(pollId) + "|" + key;
}

void TGuestVoteGuard::Load(int intervalMinutes, double nowJulian) {
  std::vector<TGuestVoteRow> rows;
  if (intervalMinutes > 0) {
    // Julian times count days of 1440 minutes: 90 minutes are 0.0625.
    const double since = nowJulian - intervalMinutes / 1440.0;
    // Rows older than the interval are no longer needed (one scan, at start).
    db_.WriteGuestVotes({}, since);
    rows = db_.ReadGuestVotes(since);
  }
  std::lock_guard guard(mutex_);
  last_.clear();
  order_.clear();
  // Relies on rows that come oldest first: a later row overwrites the slot's time, and Forget
  // looks only at the front of order_.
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

int TGuestVoteGuard::Claim(int64_t pollId, const std::vector<std::string>& keys,
                           int intervalMinutes, double nowJulian) {
  const double interval = intervalMinutes / 1440.0;
  std::lock_guard guard(mutex_);
  Forget(nowJulian - interval);
  // All keys are checked before any is stamped, so a refusal by the second key leaves the first
  // unclaimed.
  for (const std::string& key : keys) {
    const auto it = last_.find(Slot(pollId, key));
    // With an interval of 60 minutes and a claim 20.5 minutes old, 39.5 are left and 40 is
    // returned.
    if (it != last_.end() && nowJulian - it->second < interval)
      // Whole minutes, up; a hair's rounding error of the day fractions
      // does not count as a minute.
      return std::max(
          1, static_cast<int>(std::ceil((it->second + interval - nowJulian) * 1440 - 1e-6)));
  }
  for (const std::string& key : keys) {
    last_[Slot(pollId, key)] = nowJulian;
    order_.push_back({nowJulian, pollId, key});
    unsaved_.push_back({pollId, key, nowJulian});
  }
  return 0;
}

void TGuestVoteGuard::Release(int64_t pollId, const std::vector<std::string>& keys,
                              double claimedAt) {
  std::lock_guard guard(mutex_);
  for (const std::string& key : keys) {
    const auto it = last_.find(Slot(pollId, key));
    // An exact comparison, so the caller must pass the very time it gave to Claim, not a
    // recomputed one.
    if (it != last_.end() && it->second == claimedAt) last_.erase(it);
  }
  std::erase_if(unsaved_, [&](const TGuestVoteRow& r) {
    return r.PollID == pollId && r.CreateDate == claimedAt &&
           std::find(keys.begin(), keys.end(), r.VoterKey) != keys.end();
  });
}

void TGuestVoteGuard::Save() {
  std::vector<TGuestVoteRow> rows;
  {
    std::lock_guard guard(mutex_);
    rows.swap(unsaved_);
  }
  if (rows.empty()) return;
  // The cut-off of 0 lies before every claim, so this call only adds rows.
  if (db_.WriteGuestVotes(rows, 0)) return;
  std::lock_guard guard(mutex_);
  // Put back in front of claims made during the write, which keeps the list oldest first for the
  // trimming below.
  unsaved_.insert(unsaved_.begin(), rows.begin(), rows.end());
  // While saving keeps failing, the oldest unsaved claims go first.
  if (unsaved_.size() > MaxEntries)
    unsaved_.erase(unsaved_.begin(),
                   unsaved_.begin() + static_cast<std::ptrdiff_t>(unsaved_.size() - MaxEntries));
}

}  // namespace quorin
