// Built fragments of the site (ballots, statistics bodies, poll list pages)
// kept while the vote database is unchanged, so a popular poll is not built
// again for every visitor. A fragment is kept with its bytes as sent
// (GB18030), shared by the replies that send it, so a request for it
// neither builds, encodes nor copies anything.
//
// The cache owns the rules of keeping: an entry is valid only at the change
// stamp it was built at (the stamp function, TVoteCounts::Stamp), and until
// its ValidUntil (the clock function); a fragment is stored only when the
// stamp did not move while it was built, so a page built across a write is
// never kept. A fragment depends on nothing else.
//
// Bounded by bytes (text and encoded bytes together): storing beyond
// MaxBytes drops the oldest entries first; a fragment larger than the bound
// is not kept. Callers key only the variants that give different pages, so
// no request can add entries at will. Thread-safe; Kept never waits for
// anything but the cache's own short lock (network threads call it).
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// What a fragment is; part of its key.
enum class TFragment : uint8_t { Ballot, StatsBody, PollList };

class TPageCache {
 public:
  struct TKey {
    int32_t PollID = 0;  // or the page number, for the poll list
    TFragment Kind = TFragment::Ballot;
    uint8_t Variant = 0;  // which of its pages
    uint8_t Sort = 0;     // the sort type
    uint8_t Look = 0;     // which version of the site (1: the mobile pages)
    auto operator<=>(const TKey&) const = default;
  };
  // What a builder gives: the text, the moment it turns (as TCachedPage),
  // and whether it may be kept at all.
  struct TBuilt {
    std::string Html;
    double ValidUntil = std::numeric_limits<double>::infinity();
    bool Keep = true;
  };
  using TStampFunction = std::function<uint64_t()>;
  using TClockFunction = std::function<double()>;  // now, as a Julian day number

  // stamp: the vote database's change stamp (must not read the database).
  TPageCache(size_t maxBytes, TStampFunction stamp, TClockFunction now);

  uint64_t Stamp() const { return stamp_(); }
  // What is kept for the key at `stamp` (default: now) and still valid;
  // null when none.
  TCachedPagePtr Kept(const TKey& key, uint64_t stamp) const;
  TCachedPagePtr Kept(const TKey& key) const { return Kept(key, Stamp()); }
  // What is kept at `stamp`, else what `build` makes, kept when its Keep
  // says so and the stamp is still `stamp`. Without a key the fragment is
  // built each time and never kept. Exceptions of `build` pass through,
  // and nothing is kept then. Pass the stamp read before anything the key
  // or the build depends on was read.
  TCachedPagePtr Get(const std::optional<TKey>& key, uint64_t stamp,
                     const std::function<TBuilt()>& build);
  TCachedPagePtr Get(const std::optional<TKey>& key, const std::function<TBuilt()>& build) {
    return Get(key, Stamp(), build);
  }

  size_t Count() const;
  size_t Bytes() const;
  // Forgets every fragment: what they show changed outside the database
  // (the site's rules of voting).
  void Clear();

 private:
  struct TEntry {
    uint64_t stamp;
    TCachedPagePtr page;
    std::list<TKey>::iterator position;  // in order_
  };
  // Keeps a fragment built at `stamp` (replacing what the key held).
  void Store(const TKey& key, uint64_t stamp, TCachedPagePtr page);
  void Erase(const TKey& key);

  const size_t maxBytes_;
  const TStampFunction stamp_;
  const TClockFunction now_;
  mutable std::mutex mutex_;
  std::map<TKey, TEntry> entries_;
  std::list<TKey> order_;  // insertion order, oldest first
  size_t bytes_ = 0;
};

}  // namespace quorin
