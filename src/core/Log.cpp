#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>

#include "Text.h"

namespace quorin {

namespace fs = std::filesystem;

TLogFile::TLogFile(fs::path logFolder, std::string baseName, TClock clock)
    : folder_(std::move(logFolder)), baseName_(std::move(baseName)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

TLogFile::~TLogFile() {
  if (file_) std::fclose(file_);
}

void TLogFile::Log(std::string_view message) noexcept {
  if (Trim(message).empty()) return;
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    std::time_t t = std::chrono::system_clock::to_time_t(clock_());
    std::tm tm{};
    localtime_r(&t, &tm);
    int day = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    if (file_ && fileDay_ != day) {
      std::fclose(file_);
      file_ = nullptr;
    }
    if (!file_) {
      std::error_code ec;
      fs::create_directories(folder_, ec);
      if (!fs::is_directory(folder_, ec)) return;
      char name[16];
      std::snprintf(name, sizeof name, "%08d.txt", day);
      file_ = std::fopen((folder_ / name).c_str(), "ab");
      if (!file_) return;
      fileDay_ = day;
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = stamp + Utf8ToGb18030(message) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  } catch (...) {
    // The entry is lost; the log keeps working with the next call.
  }
}

namespace {

// The file's birth time where the file system records one, else its last
// status change (the closest Linux has to a creation time).
std::time_t CreationTime(const fs::path& p) {
  struct statx sx {};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME) return static_cast<std::time_t>(sx.stx_btime.tv_sec);
    return static_cast<std::time_t>(sx.stx_ctime.tv_sec);
  }
  return std::time(nullptr);
}

}  // namespace

void TLogFile::PurgeOldFiles() noexcept {
  try {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) return;
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_());
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec)) continue;
      if (name.size() < baseName_.size() + 4 || name.compare(0, baseName_.size(), baseName_) != 0 ||
          name.compare(name.size() - 4, 4, ".log") != 0)
        continue;
      if (now - CreationTime(entry.path()) >= static_cast<std::time_t>(KeepDays) * 86400)
        fs::remove(entry.path(), ec);
    }
  } catch (...) {
  }
}

namespace {
std::atomic<TLogFile*> gProgramLog{nullptr};
}

void SetProgramLog(TLogFile* log) noexcept {
  gProgramLog.store(log);
}

void Log(std::string_view message) noexcept {
  if (TLogFile* log = gProgramLog.load()) log->Log(message);
}

}  // namespace quorin
