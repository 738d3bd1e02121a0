/*
 * Writes the program's log, one entry a line into a file per local day, or one datagram an entry
 * to the journal's socket. LogEvent passes an entry to the registered TLogFile, whose WriteLimited
 * holds back repeats, floods and whatever exceeds the day's budget; Write then formats and stores
 * what is left. WriteLimited keeps limitMutex_ while Write takes mutex_, so code running under
 * mutex_ must not enter the limiting path. An entry that cannot be stored is dropped without
 * telling the caller. PurgeOldFiles works apart from this and removes files by age.
 */
#include "Log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "Json.h"
#include "Text.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> gEcho{false};  // see EchoLogToStandardError
}  // namespace

// The clock is called under either mutex and, in PurgeOldFiles, under none, so one passed in must
// bear calls from several threads at once. An empty one is replaced by the system clock.
TLogFile::TLogFile(fs::path logFolder, std::string baseName, TClock clock)
    : folder_(std::move(logFolder)), baseName_(std::move(baseName)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

TLogFile::~TLogFile() {
  if (file_) std::fclose(file_);
}

namespace {

// One line: control characters escaped, cut at MaxMessageChars characters.
std::string OneLine(std::string_view message) {
  std::string out;
  // A guess at the usual size only: multi-byte characters and escapes make the string grow
  // further.
  out.reserve(std::min(message.size(), TLogFile::MaxMessageChars) + 8);
  size_t chars = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é" (two
    // bytes) counts once. The limit is tested at a character's first byte, so the cut never splits
    // one. An escape counts as the one character it stands for.
    if ((c & 0xC0) != 0x80 && ++chars > TLogFile::MaxMessageChars) {
      out += "…";
      break;
    }
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Shortens a value to 64 characters for use inside a message: one of 70 keeps its first 64, then
// "…". The loop stops at the first byte of the 65th character, so the substring ends on a whole
// character.
std::string LogValue(std::string_view value) {
  constexpr size_t kChars = 64;
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i)
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > kChars)
      return OneLine(value.substr(0, i)) + "…";
  // Escaped here already: a message often travels as a C string (an
  // exception's what()), which a NUL would cut.
  return OneLine(value);
}

namespace {

// yyyymmdd of a local time.
int DayOf(const std::tm& tm) {
  // The parts are packed as decimal digits, so 9 September 2016 gives 2016 * 10000 + 9 * 100 + 9 =
  // 20160909. Equal numbers mean the same local day, and the number is also the day file's name.
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

std::tm LocalTime(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // localtime_r fills the caller's struct; localtime would share one static buffer between
  // threads. It also sets the zone offset that "%z" prints in Line.
  localtime_r(&t, &tm);
  return tm;
}

// DayFileTime parses this form back, so the two must change together: eight digits and ".txt",
// twelve characters.
std::string DayFileName(int day) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d.txt", day);
  return name;
}

}  // namespace

namespace {

const char* LevelName(TLogLevel level) {
  switch (level) {
    case TLogLevel::Error:
      return "error";
    case TLogLevel::Warning:
      return "warning";
    case TLogLevel::Notice:
      return "notice";
    case TLogLevel::Info:
      return "info";
  }
  // Reached only by a value outside the four levels, which is reported as the gravest.
  return "error";
}

// At most MaxMessageChars characters, then "…".
std::string_view Cut(std::string_view message, bool& cut) {
  // Counts characters as OneLine does but escapes nothing and copies nothing: the result points
  // into `message`, which must outlive it. The "…" is left to the caller, told by `cut`.
  size_t chars = 0;
  cut = false;
  for (size_t i = 0; i < message.size(); ++i)
    if ((static_cast<unsigned char>(message[i]) & 0xC0) != 0x80 &&
        ++chars > TLogFile::MaxMessageChars) {
      cut = true;
      return message.substr(0, i);
    }
  return message;
}

// A journal field's name for one of an entry's fields: "QUORIN_" and the
// name in capitals, anything but letters and digits as "_".
std::string JournalName(std::string_view name) {
  // "poll-id" becomes "QUORIN_POLL_ID". The prefix keeps an entry's own fields from colliding with
  // the journal's, such as MESSAGE. Names differing only in case or punctuation become the same
  // field.
  std::string out = "QUORIN_";
  for (const char c : name)
    out += (c >= 'a' && c <= 'z')                               ? static_cast<char>(c - 32)
           : ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c
                                                                : '_';
  return out;
}

// One field of the journal's native protocol: "NAME=value\n", or, for a
// value with a line feed, the name, a line feed, its length (64 bits,
// little-endian), the value and a line feed.
void JournalField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  // A value with a line feed needs the length form, since the plain form ends at the first one.
  // "a\nb" is sent as the name, a line feed, the bytes 3 0 0 0 0 0 0 0, the three bytes and a line
  // feed.
  if (value.find('\n') == std::string_view::npos) {
    out += '=';
    out += value;
  } else {
    out += '\n';
    uint64_t size = value.size();
    for (int i = 0; i < 8; ++i, size >>= 8) out += static_cast<char>(size & 0xFF);
    out += value;
  }
  out += '\n';
}

}  // namespace

std::string TLogFile::Line(const std::tm& tm, TLogLevel level, std::string_view event,
                           std::string_view message, const TLogFields& fields) const {
  bool cut = false;
  const std::string_view kept = Cut(message, cut);
  if (format_ == TLogFormat::Json) {
    char when[40], zone[8];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);  // "+0800" -> "+08:00"
    // strftime gives the offset without a colon; splitting after the sign and two hour digits
    // turns "+0530" into "+05:30".
    const std::string offset = std::string(zone, 3) + ":" + std::string(zone + 3);
    TJsonWriter json;
    json.BeginObject()
        .Field("time", std::string(when) + offset)
        .Field("level", LevelName(level))
        .Field("event", event)
        .Field("message", cut ? std::string(kept) + "…" : std::string(kept));
    json.Key("fields").BeginObject();
    for (const auto& [name, value] : fields) json.Field(name, value);
    json.EndObject().EndObject();
    return json.Text() + "\n";
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fields are joined on before OneLine runs, so line breaks in their values are escaped too
  // and one entry stays one line. The character limit then covers message and fields together, and
  // a long message can push its fields out.
  std::string text(message);
  for (const auto& [name, value] : fields) text += " " + name + "=" + value;
  return stamp + OneLine(text) + "\r\n";
}

// Called by Write with mutex_ held, which guards journal_. Each entry opens its own socket, so no
// connection has to be restored when the journal restarts. A failed send loses the entry without a
// sign.
void TLogFile::ToJournal(TLogLevel level, std::string_view event, std::string_view message,
                         const TLogFields& fields) noexcept {
  try {
    bool cut = false;
    std::string datagram;
    JournalField(datagram, "MESSAGE", Cut(message, cut));
    JournalField(datagram, "PRIORITY", std::to_string(static_cast<int>(level)));
    JournalField(datagram, "SYSLOG_IDENTIFIER", baseName_.empty() ? "quorin" : baseName_);
    JournalField(datagram, "QUORIN_EVENT", event);
    for (const auto& [name, value] : fields) JournalField(datagram, JournalName(name), value);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // A path must be shorter than sun_path, so that the zeroed struct still leaves a terminating
    // NUL after the copy.
    if (journal_.size() >= sizeof to.sun_path) return;
    std::memcpy(to.sun_path, journal_.data(), journal_.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
  } catch (...) {
  }
}

// Takes effect with the next Write. A day file already open stays open when the target becomes the
// journal.
void TLogFile::SetFormat(TLogFormat format, TLogTarget target) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  format_ = format;
  target_ = target;
}

void TLogFile::SetJournalSocket(std::string path) {
  std::lock_guard<std::mutex> guard(mutex_);
  journal_ = std::move(path);
}

// Stores an entry without any limit. Blank messages are ignored. The day file is opened at the
// first entry of a day, so a day without entries leaves no file.
void TLogFile::Write(TLogLevel level, std::string_view event, std::string_view message,
                     const TLogFields& fields) noexcept {
  if (Trim(message).empty()) return;
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    if (target_ == TLogTarget::Journal) return ToJournal(level, event, message, fields);
    const std::tm tm = LocalTime(clock_());
    const int day = DayOf(tm);
    // The day is compared at each entry, so the first one after local midnight closes the old file
    // and opens the new.
    if (file_ && fileDay_ != day) {
      std::fclose(file_);
      file_ = nullptr;
    }
    if (!file_) {
      std::error_code ec;
      fs::create_directories(folder_, ec);
      if (!fs::is_directory(folder_, ec)) return;
      // Append mode keeps what an earlier run wrote that day.
      file_ = std::fopen((folder_ / DayFileName(day)).c_str(), "ab");
      if (!file_) return;
      fileDay_ = day;
    }
    const std::string line = Line(tm, level, event, message, fields);
    // The text lines are GB18030 as they always were; JSON is UTF-8.
    const std::string written = format_ == TLogFormat::Json ? line : Utf8ToGb18030(line);
    std::fwrite(written.data(), 1, written.size(), file_);
    // Flushed after each entry, so a crash of the program does not lose lines waiting in the stdio
    // buffer.
    std::fflush(file_);
    if (gEcho.load()) {
      // The level in angle brackets is the prefix by which systemd reads a line's priority from
      // standard error. The echo carries the message without its fields.
      const std::string echo =
          "<" + std::to_string(static_cast<int>(level)) + ">" + OneLine(message) + "\n";
      std::fwrite(echo.data(), 1, echo.size(), stderr);
    }
  } catch (...) {
    // The entry is lost; the log keeps working with the next call.
  }
}

void TLogFile::FlushLeftOut() noexcept {
  // Called under limitMutex_.
  if (repeats_ > 0) Log("(the message above came " + std::to_string(repeats_) + " more times)");
  if (dropped_ > 0)
    Log("(" + std::to_string(dropped_) + " messages were left out: more than " +
        std::to_string(MaxEntriesPerSecond) + " a second)");
  // Cleared only after both notes, so each count is reported once.
  repeats_ = dropped_ = 0;
}

void TLogFile::WriteLimited(TLogLevel level, std::string_view event, std::string_view message,
                            const TLogFields& fields) noexcept {
  if (Trim(message).empty()) return;
  try {
    std::lock_guard<std::mutex> guard(limitMutex_);
    const int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    // Only the text is compared, not level, event or fields. The window runs from the last copy
    // written, not from those held back, so a message repeated without pause still appears again
    // once RepeatWindowSeconds have passed.
    const bool repeat = message == last_ && second - lastWritten_ < RepeatWindowSeconds;
    if (repeat && timesWritten_ >= RepeatsWritten) {
      ++repeats_;
      return;
    }
    // The counter covers whole clock seconds, not a sliding window. Repeats held back above have
    // not used any of it.
    if (second != second_) {
      second_ = second;
      entriesThisSecond_ = 0;
    }
    if (entriesThisSecond_ >= MaxEntriesPerSecond) {
      ++dropped_;
      return;
    }
    // Must be the last test: it charges the message to the day's budget, and a message refused
    // afterwards would have been charged for nothing.
    if (!WithinBudget(message.size())) return;
    // Before last_ changes and before the new entry, so that "the message above" points at the
    // repeated one.
    FlushLeftOut();
    ++entriesThisSecond_;
    timesWritten_ = repeat ? timesWritten_ + 1 : 1;
    last_.assign(message);
    lastWritten_ = second;
    Write(level, event, message, fields);
    if (bytesToday_ >= budget_)  // once: the next entries are counted
      Log("(the log reached its budget of " + std::to_string(budget_) +
          " bytes for today: further messages are counted, and the count written tomorrow)");
  } catch (...) {
  }
}

void TLogFile::SetDailyBudget(uint64_t bytes) noexcept {
  std::lock_guard<std::mutex> guard(limitMutex_);
  budget_ = bytes;
}

// Tests the budget before charging, so the entry that crosses it is still written. With a budget
// of 1000 and 990 used, a 50-byte message passes and brings the total to 990 + 50 + 23 = 1063; the
// next is refused and counted.
bool TLogFile::WithinBudget(size_t messageBytes) noexcept {
  // Called under limitMutex_.
  const int day = DayOf(LocalTime(clock_()));
  if (day != budgetDay_) {
    if (overBudget_ > 0)
      Log("(" + std::to_string(overBudget_) + " messages of " + std::to_string(budgetDay_) +
          " were left out: the day's log had reached its budget)");
    budgetDay_ = day;
    overBudget_ = 0;
    std::error_code ec;
    // Starting from the file's size counts what the day file already holds, for example from an
    // earlier run the same day. No file yet counts as 0.
    const auto size = fs::file_size(folder_ / DayFileName(day), ec);
    bytesToday_ = ec ? 0 : size;
  }
  if (bytesToday_ >= budget_) {
    ++overBudget_;
    return false;
  }
  bytesToday_ += messageBytes + 23;  // the time stamp and the line end
  return true;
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
  // When the file cannot be examined it is taken as new, so the purge leaves it alone.
  return std::time(nullptr);
}

// The day of a day file's name (yyyymmdd.txt) as a time, or nothing.
std::optional<std::time_t> DayFileTime(const std::string& name) {
  if (name.size() != 12 || name.compare(8, 4, ".txt") != 0) return std::nullopt;
  for (size_t i = 0; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(name.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(name.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(name.substr(6, 2));
  // Lets mktime find out whether summer time applied on that day. The result is the day's local
  // midnight.
  tm.tm_isdst = -1;
  // Day 31 passes for every month; mktime carries the excess into the next one.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  return std::mktime(&tm);
}

}  // namespace

void TLogFile::PurgeOldFiles(int dayFileKeepDays) noexcept {
  try {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) return;
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_());
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec)) continue;
      if (const auto day = DayFileTime(name)) {
        // Age counts from the midnight at which the file's day began, so with 1 yesterday's file
        // can go as soon as today starts. Zero or less keeps day files for ever.
        if (dayFileKeepDays > 0 && now - *day >= std::time_t{dayFileKeepDays} * 86400)
          fs::remove(entry.path(), ec);
        continue;
      }
      // The length test comes first: it keeps the suffix position from going below zero and the
      // base name from overlapping ".log".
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

// Keeps a plain pointer and does not own the log. Before a log is destroyed it must be replaced
// here, with null for none, and no thread may still be logging through it. Without a log, messages
// are dropped.
void SetProgramLog(TLogFile* log) noexcept {
  gProgramLog.store(log);
}

void Log(std::string_view message) noexcept {
  if (TLogFile* log = gProgramLog.load()) log->LogLimited(message);
}

void LogEvent(TLogLevel level, std::string_view event, std::string_view message,
              const TLogFields& fields) noexcept {
  if (TLogFile* log = gProgramLog.load()) log->WriteLimited(level, event, message, fields);
}

bool StandardErrorIsJournal() noexcept {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (!stream || ::fstat(STDERR_FILENO, &st) != 0) return false;
  // systemd sets the variable to "device:inode" of the journal stream. A child can inherit it with
  // standard error redirected, hence the comparison with the real descriptor. `end` catches
  // trailing text: sscanf then returns 3 and the value is refused.
  unsigned long long device = 0, inode = 0;
  char end = 0;
  return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         device == static_cast<unsigned long long>(st.st_dev) &&
         inode == static_cast<unsigned long long>(st.st_ino);
}

void EchoLogToStandardError(bool on) noexcept {
  gEcho = on;
}

}  // namespace quorin
