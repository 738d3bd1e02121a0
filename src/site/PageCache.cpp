/*
 * Looks a fragment up by key and stamp; on a miss the calling thread builds it outside the lock,
 * then files it if the stamp held. entries_ finds a fragment, order_ gives its age and bytes_ the
 * total, and the three change together under mutex_. A hit does not touch order_, so eviction goes
 * by time of storing, not of use.
 */
#include "PageCache.h"

#include <iterator>

#include "core/Metrics.h"
#include "core/Text.h"

namespace quorin {

TCachedPagePtr TCachedPage::Make(std::string html, double validUntil) {
  auto page = std::make_shared<TCachedPage>();
  page->ValidUntil = validUntil;
  page->Encoded = Utf8ToGb18030(html);
  page->Html = std::move(html);
  return page;
}

namespace {

// Fragments served from the cache, and built for want of one.
TCounter& Requests(const char* result) {
  return ProgramMetrics().Counter("quorin_page_cache_requests_total",
                                  "Fragments asked of the page cache: found (hit) or built (miss).",
                                  {{"result", result}});
}
TCounter& hits = Requests("hit");
TCounter& misses = Requests("miss");

}  // namespace

TPageCache::TPageCache(size_t maxBytes, TStampFunction stamp, TClockFunction now)
    : maxBytes_(maxBytes), stamp_(std::move(stamp)), now_(std::move(now)) {}

// A stale or expired entry is only passed over here, not removed. The copied pointer keeps the
// page alive after the lock is released.
TCachedPagePtr TPageCache::Kept(const TKey& key, uint64_t stamp) const {
  TCachedPagePtr page;
  {
    std::lock_guard guard(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
    page = it->second.page;
  }
  // Most fragments never turn: no clock read for them.
  if (page->ValidUntil != std::numeric_limits<double>::infinity() && now_() >= page->ValidUntil)
    return nullptr;
  hits.Add();
  return page;
}

TCachedPagePtr TPageCache::Get(const std::optional<TKey>& key, uint64_t stamp,
                               const std::function<TBuilt()>& build) {
  if (key)
    if (TCachedPagePtr kept = Kept(*key, stamp)) return kept;
  misses.Add();
  TBuilt built = build();
  const bool keep = key && built.Keep;
  TCachedPagePtr page = TCachedPage::Make(std::move(built.Html), built.ValidUntil);
  // A write landing between this test and Store does no harm: the entry carries the old stamp,
  // which a lookup at the new one refuses.
  if (keep && Stamp() == stamp) Store(*key, stamp, page);  // nothing written meanwhile
  return page;
}

void TPageCache::Store(const TKey& key, uint64_t stamp, TCachedPagePtr page) {
  std::lock_guard guard(mutex_);
  // With a bound of 100, 90 bytes held and 30 to add, the oldest entries go until at most 70 are
  // left.
  Erase(key);
  const size_t size = page->Bytes();
  if (size > maxBytes_) return;
  while (bytes_ + size > maxBytes_ && !order_.empty()) Erase(order_.front());
  order_.push_back(key);
  entries_[key] = {stamp, std::move(page), std::prev(order_.end())};
  bytes_ += size;
}

// The caller holds mutex_. The key may be the front element of order_ itself, so it must not be
// used after the list erase.
void TPageCache::Erase(const TKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  bytes_ -= it->second.page->Bytes();
  order_.erase(it->second.position);
  entries_.erase(it);
}

void TPageCache::Clear() {
  std::lock_guard guard(mutex_);
  entries_.clear();
  order_.clear();
  bytes_ = 0;
}

size_t TPageCache::Count() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

size_t TPageCache::Bytes() const {
  std::lock_guard guard(mutex_);
  return bytes_;
}

}  // namespace quorin
