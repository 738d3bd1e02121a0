#include "LogReaders.h"

#include "core/Log.h"

namespace quorin {

TLogReaders::TLogReaders(TDBQuorin& db, TOpen open) : db_(db), open_(std::move(open)) {}

bool TLogReaders::Read(const std::function<bool(TDBQuorin&)>& read) {
  uint64_t generation = 0;
  bool paused = false;
  std::unique_ptr<TDBQuorin> handle = open_ ? Borrow(generation, paused) : nullptr;
  // The file is being compacted, cleared or replaced: its own connection is
  // closed and opened again meanwhile, so nothing reads now.
  if (paused) return false;
  if (!handle) {
    if (db_.SharedByServers()) return read(db_);
    // Under the lock no batch of ballots is open on the file's connection.
    TDBLockGuard lock(db_);
    return read(db_);
  }
  bool ok = false;
  try {
    ok = read(*handle);
  } catch (...) {
    GiveBack(std::move(handle), generation);
    throw;
  }
  GiveBack(std::move(handle), generation);
  return ok;
}

std::unique_ptr<TDBQuorin> TLogReaders::Borrow(uint64_t& generation, bool& paused) {
  std::unique_lock lock(mutex_);
  returned_.wait(
      lock, [this] { return failed_ || paused_ > 0 || !free_.empty() || opened_ < MaxReaders; });
  paused = paused_ > 0;
  if (failed_ || paused) return nullptr;
  generation = generation_;
  if (!free_.empty()) {
    std::unique_ptr<TDBQuorin> handle = std::move(free_.back());
    free_.pop_back();
    return handle;
  }
  ++opened_;
  lock.unlock();  // opening derives the key: tens of milliseconds
  try {
    if (std::unique_ptr<TDBQuorin> handle = open_()) return handle;
    throw std::runtime_error("the database offers no other handle");
  } catch (const std::exception& e) {
    Log(std::string("The ballot log reads through the vote database's own connection: ") +
        e.what());
    lock.lock();
    --opened_;
    failed_ = true;
    returned_.notify_all();
    return nullptr;
  }
}

void TLogReaders::GiveBack(std::unique_ptr<TDBQuorin> handle, uint64_t generation) {
  {
    std::unique_lock lock(mutex_);
    if (generation == generation_) {
      free_.push_back(std::move(handle));
      lock.unlock();  // the reader woken takes the lock at once
      returned_.notify_one();
      return;
    }
  }
  // A handle of an earlier file: closed outside the lock, and counted off
  // only once closed (a pause waits for that).
  handle.reset();
  {
    std::lock_guard lock(mutex_);
    --opened_;
  }
  returned_.notify_all();
}

void TLogReaders::Reset() {
  std::vector<std::unique_ptr<TDBQuorin>> closed;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    opened_ -= free_.size();
    closed.swap(free_);
    failed_ = false;
  }
  returned_.notify_all();
}

void TLogReaders::Pause() {
  std::unique_lock lock(mutex_);
  ++paused_;
  ++generation_;
  opened_ -= free_.size();
  std::vector<std::unique_ptr<TDBQuorin>> closed;
  closed.swap(free_);
  returned_.notify_all();
  returned_.wait(lock, [this] { return opened_ == 0; });
  lock.unlock();
}

void TLogReaders::Resume() {
  std::lock_guard lock(mutex_);
  if (paused_ > 0) --paused_;
}

size_t TLogReaders::Open() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quorin
