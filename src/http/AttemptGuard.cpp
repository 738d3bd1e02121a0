/*
 * Keeps a failure count per key in a map and the same keys in a list ordered by last failure, each
 * entry holding its place in the list. Both change together under the mutex, so the oldest key is
 * found without a search, for expiry and for eviction alike.
 */
#include "AttemptGuard.h"

#include <algorithm>

namespace quorin {

bool TAttemptGuard::Allowed(const std::string& key, TClock::time_point now) {
  std::lock_guard guard(mutex_);
  return AllowedLocked(key, now);
}

void TAttemptGuard::Failed(const std::string& key, TClock::time_point now) {
  std::lock_guard guard(mutex_);
  FailedLocked(key, now);
}

bool TAttemptGuard::Take(const std::string& key, TClock::time_point now) {
  std::lock_guard guard(mutex_);
  if (!AllowedLocked(key, now)) return false;
  FailedLocked(key, now);
  return true;
}

void TAttemptGuard::Refund(const std::string& key) {
  std::lock_guard guard(mutex_);
  const auto it = entries_.find(key);
  if (it != entries_.end() && --it->second.failures <= 0) Forget(it);
}

bool TAttemptGuard::AllowedLocked(const std::string& key, TClock::time_point now) {
  ForgetOld(now);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.failures < free_) return true;
  // With 5 free attempts, the 5th failure gives a wait of 1 s and the 8th 8 s; the 15th would give
  // 1024 s and is cut to 900. The bound of 20 keeps the shift defined however high the count goes.
  const int beyond = std::min(it->second.failures - free_, 20);
  const auto delay = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << beyond), MaxDelay);
  return now - it->second.last >= delay;
}

void TAttemptGuard::FailedLocked(const std::string& key, TClock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= MaxKeys) Forget(entries_.find(order_.front()));
    order_.push_back(key);
    it = entries_.emplace(key, TEntry{0, now, std::prev(order_.end())}).first;
  } else {
    // Moving the node keeps the stored iterator valid, and the list stays sorted for ForgetOld,
    // which stops at the first recent key.
    order_.splice(order_.end(), order_, it->second.position);
  }
  ++it->second.failures;
  it->second.last = now;
}

void TAttemptGuard::Succeeded(const std::string& key) {
  std::lock_guard guard(mutex_);
  if (const auto it = entries_.find(key); it != entries_.end()) Forget(it);
}

void TAttemptGuard::Forget(std::unordered_map<std::string, TEntry>::iterator it) {
  order_.erase(it->second.position);
  entries_.erase(it);
}

void TAttemptGuard::ForgetOld(TClock::time_point now) {
  while (!order_.empty()) {
    const auto it = entries_.find(order_.front());
    if (now - it->second.last < Window) break;
    Forget(it);
  }
}

}  // namespace quorin
