/*
 * Rations a fixed number of slots among addresses, making callers block in Take until one is
 * theirs. Take grants at once, queues the caller or refuses; destroying the TSlot calls Release,
 * whose Dispatch passes the slot to a waiter. Everything but the wait time is guarded by mutex_,
 * and the object must outlive its slots.
 */
#include "PasswordSlots.h"

#include <algorithm>
#include <utility>

namespace quorin {

namespace {

int CountOf(const std::unordered_map<std::string, int>& counts, const std::string& key) {
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void Change(std::unordered_map<std::string, int>& counts, const std::string& key, int by) {
  // Erasing at zero keeps only addresses that hold a place in the map.
  if ((counts[key] += by) <= 0) counts.erase(key);
}

}  // namespace

TPasswordSlots::TPasswordSlots(int slots, int perAddress, int maxWaiting,
                               std::chrono::milliseconds maxWait)
    : slots_(slots),
      perAddress_(perAddress),
      maxWaiting_(maxWaiting),
      maxWaitMs_(maxWait.count()) {}

TPasswordSlots::TSlot::TSlot(TSlot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}

TPasswordSlots::TSlot::~TSlot() {
  if (owner_) owner_->Release(address_);
}

int TPasswordSlots::Places(const std::string& address) const {
  return CountOf(runningOf_, address) + CountOf(waitingOf_, address);
}

int TPasswordSlots::Running() {
  std::lock_guard guard(mutex_);
  return running_;
}

TPasswordSlots::TSlot TPasswordSlots::Take(const std::string& address) {
  std::unique_lock lock(mutex_);
  const int places = Places(address);
  if (places >= perAddress_) return {};
  if (running_ < slots_ && waiters_.empty()) {
    ++running_;
    Change(runningOf_, address, 1);
    return TSlot(this, address);
  }
  if (static_cast<int>(waiters_.size()) >= maxWaiting_) {
    // The newest waiter of the address holding the most places gives way,
    // when that is more than this address holds.
    auto victim = waiters_.end();
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
      if (victim == waiters_.end() || Places((*it)->address) >= Places((*victim)->address))
        victim = it;
    // Holding 1 against 3 wins the place; 1 against 2 does not, as the two would merely swap. With
    // maxWaiting_ 0 there is no victim and the caller is refused.
    if (victim == waiters_.end() || Places((*victim)->address) <= places + 1) return {};
    (*victim)->refused = true;
    Change(waitingOf_, (*victim)->address, -1);
    waiters_.erase(victim);
    changed_.notify_all();
  }
  TWaiter me{address};
  // The list points into this stack frame, so the entry must be gone before returning: Dispatch or
  // an evicting caller removes it, or the timeout below does.
  waiters_.push_back(&me);
  Change(waitingOf_, address, 1);
  const bool done = changed_.wait_for(lock, std::chrono::milliseconds(maxWaitMs_.load()),
                                      [&] { return me.granted || me.refused; });
  // Dispatch has already moved the counts from waiting to running, so nothing is added here.
  if (me.granted) return TSlot(this, address);
  if (!done) {
    waiters_.remove(&me);
    Change(waitingOf_, address, -1);
  }
  return {};
}

void TPasswordSlots::Release(const std::string& address) {
  std::lock_guard guard(mutex_);
  --running_;
  Change(runningOf_, address, -1);
  Dispatch();
}

void TPasswordSlots::Dispatch() {
  while (running_ < slots_ && !waiters_.empty()) {
    // min_element returns the first of equals, hence the longest waiting. Counts change on each
    // pass, so a second free slot takes the first grant into account.
    auto next = std::min_element(waiters_.begin(), waiters_.end(), [&](TWaiter* a, TWaiter* b) {
      return CountOf(runningOf_, a->address) < CountOf(runningOf_, b->address);
    });
    TWaiter* w = *next;
    waiters_.erase(next);
    Change(waitingOf_, w->address, -1);
    Change(runningOf_, w->address, 1);
    ++running_;
    w->granted = true;
  }
  // All waiters share one condition variable, so waking just one could miss the one granted.
  changed_.notify_all();
}

}  // namespace quorin
