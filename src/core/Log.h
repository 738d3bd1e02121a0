// The program log: one GB18030 text file per day in the folder "Log" of the
// program folder, named yyyymmdd.txt, one CR LF ended entry per message:
// "yyyy-mm-dd hh:mm:ss  message".
//
// Thread-safe: every entry is written and flushed under the log's lock, so
// entries never interleave. Never raises; an entry that cannot be written is
// dropped and the next one tries again.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quorin {

class TLogFile {
 public:
  using TClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr int KeepDays = 31;

  // logFolder: where the day files go (created when the first entry needs
  // it). baseName: the executable's name without folder and extension, used
  // by PurgeOldFiles only. clock: the time source (tests pass their own).
  TLogFile(std::filesystem::path logFolder, std::string baseName, TClock clock = {});
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Writes one entry unless the message is empty or made only of blanks.
  void Log(std::string_view message) noexcept;

  // Deletes files named baseName + anything + ".log" in the log folder whose
  // creation time is KeepDays or more days old. The day files (".txt") are
  // never matched. Never raises.
  void PurgeOldFiles() noexcept;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string baseName_;
  TClock clock_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // open day file, or null
  int fileDay_ = 0;            // yyyymmdd of the open file
};

// The program-wide log, set by start-up and cleared by shutdown (the caller
// keeps ownership). Log() writes to it; with no log set it does nothing.
void SetProgramLog(TLogFile* log) noexcept;
void Log(std::string_view message) noexcept;

}  // namespace quorin
