// The handles the ballot ledger reads the log through. A vote file has one
// connection of its own, shared by every thread: a read on it queues behind
// the ballots being written and behind every other read, and sees a batch
// of ballots that is not committed yet (so it is made under the database's
// lock). A handle of its own on the file reads a committed snapshot (WAL)
// without that lock, and a few of them serve proofs side by side.
//
// With an opener, reads borrow one of at most MaxReaders handles it opens
// when first needed (each open derives the file's key once). Without one (a
// server, whose reads see commits only already, or a test), every read goes
// to the database's own handle: under its lock when it is a file.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin {

class TLogReaders {
 public:
  static constexpr size_t MaxReaders = 8;
  // A new handle on the vote file, raising when it cannot be opened.
  using TOpen = std::function<std::unique_ptr<TDBQuorin>()>;

  // `db` outlives the readers.
  TLogReaders(TDBQuorin& db, TOpen open);
  TLogReaders(const TLogReaders&) = delete;
  TLogReaders& operator=(const TLogReaders&) = delete;

  // Runs `read` on a handle that sees committed rows only; its result. When
  // no handle of its own can be opened (logged) the database's own serves.
  bool Read(const std::function<bool(TDBQuorin&)>& read);
  // After the vote file was replaced: the handles open so far are closed
  // as they come back, and later reads open new ones.
  void Reset();
  // Until Resume, reads fail (Read returns false without reading), and Pause
  // returns once every handle of its own is closed: a file that is
  // compacted, cleared or replaced must have its own connection alone, and
  // that connection is closed and opened again meanwhile. Pauses nest.
  void Pause();
  void Resume();
  // The handles open now (lent or not).
  size_t Open() const;

 private:
  // A handle of its own, or none when none can be opened or while paused
  // (`paused` says which).
  std::unique_ptr<TDBQuorin> Borrow(uint64_t& generation, bool& paused);
  void GiveBack(std::unique_ptr<TDBQuorin> handle, uint64_t generation);

  TDBQuorin& db_;
  const TOpen open_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<TDBQuorin>> free_;  // under mutex_
  size_t opened_ = 0;                             // under mutex_: lent and free
  uint64_t generation_ = 0;                       // under mutex_: moved by Reset
  bool failed_ = false;  // under mutex_: an open failed, the database's own serves
  int paused_ = 0;       // under mutex_
};

}  // namespace quorin
