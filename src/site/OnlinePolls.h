// The online polls as the site's poll list shows them, page by page, and
// the state of single polls (what the poll page and a ballot ask first),
// kept while the vote database's polls are unchanged (Stamp), so they
// cost no query per visitor. Only the rows are kept: what depends on the
// time or on the files (closing texts, intro pictures) is worked out for
// each page shown.
//
// Bounded: at most MaxPages pages and MaxStates states (only polls found);
// beyond that what was kept is dropped. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin {

class TOnlinePolls {
 public:
  static constexpr size_t MaxPages = 64;
  static constexpr size_t MaxStates = 4096;

  struct TPage {
    std::vector<TPoll> Polls;
  };

  explicit TOnlinePolls(TDBQuorin& db) : db_(db) {}

  // What is kept is stamped with: on a file, TVoteCounts::Stamp (readers
  // share the writer's connection); on a server, the generation of tables
  // other than the ballots' (TDataBase::TablesGeneration).
  static uint64_t Stamp(TDBQuorin& db);

  // The `size` online polls from the `offset`th on, newest first (as
  // TDBQuorin::ReadOnlinePolls), and how many are online (as
  // ActivePollCount). A failed read gives what they give, and is not kept.
  std::shared_ptr<const TPage> Page(int64_t offset, int64_t size);
  int64_t Total();
  // Total when it is kept for the database as it is; never reads it.
  std::optional<int64_t> KnownTotal();
  // Poll `id` as TDBQuorin::ReadPollState gives it; the known form never
  // reads the database (none when not kept).
  TPollState State(int32_t id);
  std::optional<TPollState> KnownState(int32_t id);
  // Ballots (which write no poll row) were committed between the stamps
  // (Stamp) `before` and `after`: what was kept at `before` still holds.
  void BallotsRecorded(uint64_t before, uint64_t after);

 private:
  // Drops what was kept at another stamp; under mutex_.
  void Refresh(uint64_t stamp);

  TDBQuorin& db_;
  std::mutex mutex_;
  uint64_t stamp_ = 0;
  int64_t total_ = -1;  // -1: not counted at stamp_
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const TPage>> pages_;
  std::map<int32_t, TPollState> states_;
};

}  // namespace quorin
