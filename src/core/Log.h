// The program log: one GB18030 text file per day in the folder "Log" of the
// program folder, named yyyymmdd.txt, one CR LF ended entry per message:
// "yyyy-mm-dd hh:mm:ss  message".
//
// A message is always one line: control characters in it are written as
// escapes (CR as "\r", LF as "\n", others as "\xNN") and it is cut at
// MaxMessageChars characters. The program-wide Log() also keeps outside
// clients from flooding the disk: a message repeated back to back within
// RepeatWindowSeconds is written RepeatsWritten times and then counted, and at most
// MaxEntriesPerSecond entries are written a second; what was left out is
// said in one line before the next entry. Once a day's file holds
// DailyBudgetBytes, Log() writes one line saying so and counts the rest of
// the day's entries instead of writing them; the count is written when the
// next day begins.
//
// Besides that text, an entry may be written as one JSON object a line
// (TLogFormat::Json: UTF-8, "time", "level", "event", "message" and the
// entry's "fields"; quotes, control characters, NUL and bytes that are not
// UTF-8 escaped or replaced, so every line parses), and instead of the day
// files it may go to the systemd journal (TLogTarget::Journal: its native
// protocol, with PRIORITY, SYSLOG_IDENTIFIER, QUORIN_EVENT and a
// QUORIN_<NAME> field for each of the entry's fields). A plain Log() entry
// is an error ("log" its event): the log records the errors the system
// catches; LogEvent gives another level, an event name and fields.
//
// Thread-safe: every entry is written and flushed under the log's lock, so
// entries never interleave. Never raises; an entry that cannot be written is
// dropped and the next one tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

// Syslog's severities (the journal's PRIORITY).
enum class TLogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };
enum class TLogFormat { Text, Json };
enum class TLogTarget { Files, Journal };
using TLogFields = std::vector<std::pair<std::string, std::string>>;

class TLogFile {
 public:
  using TClock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr int KeepDays = 31;
  // How long the day files are kept unless the configuration says otherwise.
  static constexpr int DefaultDayFileKeepDays = 90;
  static constexpr size_t MaxMessageChars = 2048;
  static constexpr int MaxEntriesPerSecond = 50;
  static constexpr int RepeatWindowSeconds = 10;
  static constexpr int RepeatsWritten = 3;
  static constexpr uint64_t DailyBudgetBytes = 32 * 1024 * 1024;

  // logFolder: where the day files go (created when the first entry needs
  // it). baseName: the executable's name without folder and extension, used
  // by PurgeOldFiles only. clock: the time source (tests pass their own).
  TLogFile(std::filesystem::path logFolder, std::string baseName, TClock clock = {});
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Writes one entry unless the message is empty or made only of blanks.
  void Log(std::string_view message) noexcept { Write(TLogLevel::Error, "log", message, {}); }
  void Write(TLogLevel level, std::string_view event, std::string_view message,
             const TLogFields& fields) noexcept;
  // As Log, with repeats and bursts left out and counted (see above).
  void LogLimited(std::string_view message) noexcept {
    WriteLimited(TLogLevel::Error, "log", message, {});
  }
  void WriteLimited(TLogLevel level, std::string_view event, std::string_view message,
                    const TLogFields& fields) noexcept;
  // How entries are written from now on (the text in day files unless set).
  void SetFormat(TLogFormat format, TLogTarget target) noexcept;
  // Where the journal's socket is (tests; "/run/systemd/journal/socket"
  // unless set).
  void SetJournalSocket(std::string path);

  // Deletes files named baseName + anything + ".log" in the log folder whose
  // creation time is KeepDays or more days old, and the day files
  // (yyyymmdd.txt) whose day lies dayFileKeepDays or more days back (0:
  // day files are kept for ever). Never raises.
  void PurgeOldFiles(int dayFileKeepDays = DefaultDayFileKeepDays) noexcept;

  const std::filesystem::path& Folder() const { return folder_; }
  // Another daily budget than DailyBudgetBytes (tests).
  void SetDailyBudget(uint64_t bytes) noexcept;

 private:
  std::filesystem::path folder_;
  std::string baseName_;
  TClock clock_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // open day file, or null
  TLogFormat format_ = TLogFormat::Text;
  TLogTarget target_ = TLogTarget::Files;
  std::string journal_ = "/run/systemd/journal/socket";
  // The entry's line in a day file (the time stamp `tm`), UTF-8.
  std::string Line(const std::tm& tm, TLogLevel level, std::string_view event,
                   std::string_view message, const TLogFields& fields) const;
  void ToJournal(TLogLevel level, std::string_view event, std::string_view message,
                 const TLogFields& fields) noexcept;
  int fileDay_ = 0;  // yyyymmdd of the open file

  // LogLimited's state, under its own lock.
  void FlushLeftOut() noexcept;
  // Whether an entry of that size fits the day's budget (counts it if not).
  bool WithinBudget(size_t messageBytes) noexcept;
  std::mutex limitMutex_;
  std::string last_;         // the last message written through LogLimited
  int timesWritten_ = 0;     // times last_ was written back to back
  long repeats_ = 0;         // times it came again since, not written
  long dropped_ = 0;         // entries left out by the rate limit
  int64_t lastWritten_ = 0;  // the second last_ was written
  int64_t second_ = 0;       // the second the counter below belongs to
  int entriesThisSecond_ = 0;
  uint64_t budget_ = DailyBudgetBytes;
  int budgetDay_ = 0;        // yyyymmdd the figures below belong to
  uint64_t bytesToday_ = 0;  // the size of that day's file, as far as known
  long overBudget_ = 0;      // entries of that day counted, not written
};

// An outside value (a request parameter, a path) as a log message may show
// it: at most 64 characters, then "…", with its control characters (NUL
// too) escaped as the log escapes them.
std::string LogValue(std::string_view value);

// The program-wide log, set by start-up and cleared by shutdown (the caller
// keeps ownership). Log() writes to it through LogLimited; with no log set
// it does nothing.
void SetProgramLog(TLogFile* log) noexcept;
void Log(std::string_view message) noexcept;
// An entry of another level, with an event name ("backup.written") and fields.
void LogEvent(TLogLevel level, std::string_view event, std::string_view message,
              const TLogFields& fields = {}) noexcept;

// Whether standard error is connected to the systemd journal (systemd names
// its stream in JOURNAL_STREAM as "device:inode").
bool StandardErrorIsJournal() noexcept;
// On: every entry a log writes (after the limits above) is also written to
// standard error as one UTF-8 line with its priority as the journal reads
// it ("<3>" for an error), so a service's errors reach the journal too.
// Any thread.
void EchoLogToStandardError(bool on) noexcept;

}  // namespace quorin
