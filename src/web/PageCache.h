// Built fragments of the site (ballots, statistics bodies) kept while the
// vote database is unchanged, so a popular poll is not built again for every
// visitor. A fragment is kept with its bytes as sent (GB18030), shared by the
// replies that send it, so a request for it neither builds, encodes nor
// copies anything. An entry is valid only for the change stamp it was built at
// (TVoteCounts::Stamp), and until its ValidUntil: a fragment depends on
// nothing else.
//
// Bounded by bytes (text and encoded bytes together): storing beyond
// MaxBytes drops the oldest entries first;
// a fragment larger than the bound is not kept. Callers key only the
// variants that give different pages, so no request can add entries at will.
// Thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorin {

struct TCachedPage {
  std::string Html;     // UTF-8, as built
  std::string Encoded;  // GB18030, as the host sends text
  // When the text turns with the time (a closing time passes): the moment
  // (Julian day number) from which it is no longer this; infinity when never.
  double ValidUntil = std::numeric_limits<double>::infinity();

  static std::shared_ptr<const TCachedPage> Make(
      std::string html, double validUntil = std::numeric_limits<double>::infinity());
  size_t Bytes() const { return Html.size() + Encoded.size(); }
};
using TCachedPagePtr = std::shared_ptr<const TCachedPage>;

class TPageCache {
 public:
  struct TKey {
    int32_t PollID = 0;
    uint8_t Kind = 0;     // what the fragment is (the caller's numbering)
    uint8_t Variant = 0;  // which of its pages
    uint8_t Sort = 0;     // the sort type
    auto operator<=>(const TKey&) const = default;
  };

  explicit TPageCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  // The fragment stored for the key at this stamp; null when none.
  TCachedPagePtr Find(const TKey& key, uint64_t stamp) const;
  // Keeps a fragment built at `stamp` (replacing what the key held).
  void Store(const TKey& key, uint64_t stamp, TCachedPagePtr page);
  size_t Count() const;
  size_t Bytes() const;

 private:
  struct TEntry {
    uint64_t stamp;
    TCachedPagePtr page;
    std::list<TKey>::iterator position;  // in order_
  };
  void Erase(const TKey& key);

  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::map<TKey, TEntry> entries_;
  std::list<TKey> order_;  // insertion order, oldest first
  size_t bytes_ = 0;
};

}  // namespace quorin
