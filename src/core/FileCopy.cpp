/*
 * Copies a file block by block through POSIX descriptors, with helpers to sync a path and to test
 * for a full disk. The copy counts as done only after the writes, the sync and the close have all
 * succeeded; the first failure sets the error text and leads to the removal of the target.
 */
#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorin {

void SyncFile(const std::filesystem::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool CopyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error, const TCopyTick& tick) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "Cannot open file " + from.string() + ": " + std::strerror(errno);
    return false;
  }
  // Truncation happens here, so an existing target's old content is lost even when the copy fails
  // later. Mode 0600 applies only to a newly created file.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    error = "Cannot create file " + to.string() + ": " + std::strerror(errno);
    ::close(in);
    return false;
  }
  struct stat st {};
  // A device or pipe as target is neither synced nor unlinked.
  const bool plainFile = ::fstat(out, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<char> block(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0) {
      error = "Cannot read file " + from.string() + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is offered again.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        error = "Cannot write file " + to.string() + ": " + std::strerror(w < 0 ? errno : ENOSPC);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    if (tick) tick();
  }
  if (ok && plainFile && ::fsync(out) != 0) {
    error = "Cannot write file " + to.string() + ": " + std::strerror(errno);
    ok = false;
  }
  // close can still report a write error; testing ok keeps an earlier error's text.
  if (::close(out) != 0 && ok) {
    error = "Cannot write file " + to.string() + ": " + std::strerror(errno);
    ok = false;
  }
  ::close(in);
  if (!ok && plainFile) ::unlink(to.c_str());
  return ok;
}

bool DiskIsFull(const std::filesystem::path& folder) noexcept {
  std::error_code ec;
  const auto space = std::filesystem::space(folder, ec);
  return !ec && space.available < 1024 * 1024;
}

}  // namespace quorin
