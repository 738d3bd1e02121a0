/*
 * Keeps fragments in a map, with a list holding the order they were stored in and a running total
 * of their bytes. The public methods take the one mutex first. Store makes room through Erase,
 * which keeps map, list and total in step.
 */
#include "PageCache.h"

#include <iterator>

namespace quorin {

std::optional<std::string> TPageCache::Find(const TKey& key, uint64_t stamp) const {
  std::lock_guard guard(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.stamp != stamp) return std::nullopt;
  return it->second.html;
}

void TPageCache::Store(const TKey& key, uint64_t stamp, const std::string& html) {
  std::lock_guard guard(mutex_);
  Erase(key);
  if (html.size() > maxBytes_) return;
  while (bytes_ + html.size() > maxBytes_ && !order_.empty()) Erase(order_.front());
  order_.push_back(key);
  entries_[key] = {stamp, html, std::prev(order_.end())};
  bytes_ += html.size();
}

void TPageCache::Erase(const TKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  bytes_ -= it->second.html.size();
  // Store may pass order_.front() itself as the key, so key dangles after this line.
  order_.erase(it->second.position);
  entries_.erase(it);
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
