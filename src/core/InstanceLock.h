// One program per home folder: an exclusive advisory lock (flock) on the
// file ".quorin.lock" in the folder. The headless server and the console
// take the same lock, so they exclude each other too. The lock goes with the
// process, whatever way it ends.
#pragma once

#include <filesystem>
#include <string>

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

  enum class TState { Free, Held, Unknown };
  // Looks at the folder's lock without making or changing any file: Free
  // when there is no folder or no lock file, or nobody holds it; Held when a
  // program holds it; Unknown when it cannot be examined, with the reason in
  // `error`. Holds nothing afterwards.
  static TState Probe(const std::filesystem::path& folder, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace quorin
