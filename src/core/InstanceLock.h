// One program per home folder: an exclusive advisory lock (flock) on the
// file ".quorin.lock" in the folder. The headless server and the console
// take the same lock, so they exclude each other too. The lock goes with the
// process, whatever way it ends.
#pragma once

#include <filesystem>

namespace quorin {

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the lock of the folder; false when another program holds it or
  // the lock file cannot be made.
  bool Acquire(const std::filesystem::path& folder);
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace quorin
