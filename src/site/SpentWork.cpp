/*
 * Maps each paid challenge to the minute bucket of its expiry. Claim inserts the salt there and
 * Release works out the same bucket to take it out again, so both must derive the minute alike.
 */
#include "SpentWork.h"

#include "core/RandomId.h"
#include "core/Text.h"

namespace quorin {

namespace {

int64_t MinuteOf(int64_t seconds) {
  return seconds / 60;
}

}  // namespace

TSpentWork::TSpentWork() : head_(AsciiLower(NewRandomId()).substr(0, HeadDigits)) {}

bool TSpentWork::OfThisRun(const TWorkChallenge& paid) const {
  // Strictly longer than the head: a salt that is the head alone is refused.
  return paid.Salt.size() > head_.size() && paid.Salt.compare(0, head_.size(), head_) == 0;
}

bool TSpentWork::Claim(const TWorkChallenge& paid, int64_t nowSeconds) {
  std::lock_guard lock(mutex_);
  // A bucket holds challenges expiring within its minute: all of them have
  // expired once the next minute began.
  while (!byMinute_.empty() && byMinute_.begin()->first < MinuteOf(nowSeconds))
    byMinute_.erase(byMinute_.begin());
  // A second insert of the same salt yields false, so of two concurrent claims exactly one wins.
  return byMinute_[MinuteOf(paid.Expires)].insert(paid.Salt).second;
}

void TSpentWork::Release(const TWorkChallenge& paid) {
  std::lock_guard lock(mutex_);
  const auto bucket = byMinute_.find(MinuteOf(paid.Expires));
  if (bucket != byMinute_.end()) bucket->second.erase(paid.Salt);
}

size_t TSpentWork::Size() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [minute, salts] : byMinute_) n += salts.size();
  return n;
}

}  // namespace quorin
