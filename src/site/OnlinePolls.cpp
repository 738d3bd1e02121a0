/*
 * Answers questions about online polls from memory for as long as the database stamp stands still.
 * The loading methods read the stamp, look under the mutex, query with the mutex released, and
 * keep the result only if the stamp is still the same afterwards. The Known forms read the same
 * fields but neither query nor drop anything.
 */
#include "OnlinePolls.h"

#include "data/VoteCounts.h"

namespace quorin {

uint64_t TOnlinePolls::Stamp(TDBQuorin& db) {
  // A server's readers see commits only, and other servers' ballots leave
  // the polls as they were.
  return db.IsPostgres() ? db.TablesGeneration() : TVoteCounts::Stamp(db);
}

void TOnlinePolls::Refresh(uint64_t stamp) {
  // A stamp of 0 never counts as a match here, so whatever was kept under it goes at the next
  // Refresh.
  if (stamp == stamp_ && stamp != 0) return;
  stamp_ = stamp;
  total_ = -1;
  pages_.clear();
  states_.clear();
}

int64_t TOnlinePolls::Total() {
  const uint64_t stamp = Stamp(db_);
  {
    std::lock_guard guard(mutex_);
    Refresh(stamp);
    if (total_ >= 0) return total_;
  }
  const int64_t total = db_.ActivePollCount();
  std::lock_guard guard(mutex_);
  // Kept only when nothing was written meanwhile; none (which a failed count
  // gives too) is counted again next time.
  if (total > 0 && Stamp(db_) == stamp_ && stamp_ == stamp) total_ = total;
  return total;
}

std::optional<int64_t> TOnlinePolls::KnownTotal() {
  const uint64_t stamp = Stamp(db_);
  std::lock_guard guard(mutex_);
  if (stamp != stamp_ || total_ < 0) return std::nullopt;
  return total_;
}

TPollState TOnlinePolls::State(int32_t id) {
  const uint64_t stamp = Stamp(db_);
  {
    std::lock_guard guard(mutex_);
    Refresh(stamp);
    if (const auto it = states_.find(id); it != states_.end()) return it->second;
  }
  TPollState state = db_.ReadPollState(id);
  std::lock_guard guard(mutex_);
  if (Stamp(db_) == stamp_ && stamp_ == stamp && state.Found) {
    // A full map is emptied whole, so no order of use has to be tracked.
    if (states_.size() >= MaxStates) states_.clear();
    states_[id] = state;
  }
  return state;
}

void TOnlinePolls::BallotsRecorded(uint64_t before, uint64_t after) {
  std::lock_guard guard(mutex_);
  // With any other stamp_, what is kept does not belong to `before`; it is left for Refresh to
  // drop.
  if (stamp_ == before) stamp_ = after;
}

std::optional<TPollState> TOnlinePolls::KnownState(int32_t id) {
  const uint64_t stamp = Stamp(db_);
  std::lock_guard guard(mutex_);
  const auto it = states_.find(id);
  if (stamp != stamp_ || it == states_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const TOnlinePolls::TPage> TOnlinePolls::Page(int64_t offset, int64_t size) {
  const uint64_t stamp = Stamp(db_);
  {
    std::lock_guard guard(mutex_);
    Refresh(stamp);
    if (const auto it = pages_.find({offset, size}); it != pages_.end()) return it->second;
  }
  auto page = std::make_shared<TPage>();
  page->Polls = db_.ReadOnlinePolls(offset, size);
  std::lock_guard guard(mutex_);
  if (Stamp(db_) == stamp_ && stamp_ == stamp && !page->Polls.empty()) {
    if (pages_.size() >= MaxPages) pages_.clear();
    pages_[{offset, size}] = page;
  }
  // An empty page is returned but not kept. The shared pointer keeps a page alive for its reader
  // after pages_ is cleared.
  return page;
}

}  // namespace quorin
