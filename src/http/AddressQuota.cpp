/*
 * Counts uses per address under one mutex, each address's window starting at its own first use.
 */
#include "AddressQuota.h"

namespace quorin {

bool TAddressQuota::Take(const std::string& address, TClock::time_point now) {
  const int limit = limit_.load();
  if (limit <= 0) return true;
  std::lock_guard guard(mutex_);
  if (counts_.size() >= MaxKeys && !counts_.count(address)) {
    std::erase_if(counts_, [&](const auto& entry) { return now - entry.second.start >= window_; });
    if (counts_.size() >= MaxKeys) counts_.clear();
  }
  TCount& count = counts_[address];
  // A new entry has used 0, so its window starts now, not at the clock's epoch.
  if (count.used == 0 || now - count.start >= window_) count = {now, 0};
  if (count.used >= limit) return false;
  ++count.used;
  return true;
}

}  // namespace quorin
