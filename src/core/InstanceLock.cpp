/*
 * Holds a folder's lock as an open descriptor in fd_, where -1 means not held; Probe uses a
 * descriptor of its own and leaves fd_ alone.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin {

TInstanceLock::~TInstanceLock() {
  Release();
}

bool TInstanceLock::Acquire(const std::filesystem::path& folder) {
  // Two opens of one file conflict under flock even within a process, so a lock this object
  // already holds would make its own second Acquire fail.
  Release();
  fd_ = ::open((folder / ".quorin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

TInstanceLock::TState TInstanceLock::Probe(const std::filesystem::path& folder,
                                           std::string& error) {
  error.clear();
  const std::filesystem::path file = folder / ".quorin.lock";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::error_code ec;
    if (errno == ENOENT && !std::filesystem::exists(file, ec) && !ec) return TState::Free;
    error = file.string() + "：" + std::strerror(errno);
    return TState::Unknown;
  }
  TState state = TState::Free;
  // A shared lock is refused while someone holds the exclusive one, yet lets several probes run
  // side by side.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    state = TState::Held;
  } else {
    error = file.string() + "：" + std::strerror(errno);
    state = TState::Unknown;
  }
  ::close(fd);
  return state;
}

void TInstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quorin
