/*
 * Writes dated copies of the vote database into one folder and deletes the oldest beyond a set
 * number. A thread sleeps until the next copy is due and writes it; BackupNow does the same write
 * on its caller's thread. work_ is held for a whole write, so two never overlap, while mutex_ is
 * held only briefly, around the status and the stop flag. The file names carry the time, so a new
 * object learns from the folder when the last backup was made.
 */
#include "BackupSchedule.h"

#include <algorithm>
#include <ctime>

#include "Snapshot.h"
#include "core/DateTime.h"
#include "core/Log.h"
#include "core/LowPriority.h"
#include "core/Metrics.h"

namespace quorin {

namespace {

struct TBackupMetrics {
  TGauge& LastSuccess = ProgramMetrics().Gauge(
      "quorin_backup_last_success_timestamp_seconds",
      "When the last good backup of the vote database was written (seconds since 1970).");
  TGauge& Duration = ProgramMetrics().Gauge("quorin_backup_duration_seconds",
                                            "How long the last backup attempt took.");
  TCounter& Failures = ProgramMetrics().Counter("quorin_backup_failures_total",
                                                "Backups of the vote database that failed.");
};
// Never deleted, so the references stay usable while static objects are destroyed at exit.
TBackupMetrics& backupMetrics = *new TBackupMetrics;

}  // namespace

namespace fs = std::filesystem;
using TClock = std::chrono::system_clock;

namespace {

constexpr const char* kPrefix = "Quorin_";
constexpr const char* kSuffix = ".bak";

// The time a schedule's file name says ("Quorin_20261216_080000.bak").
std::optional<TClock::time_point> NamedTime(const fs::path& file) {
  const std::string name = file.filename().string();
  std::tm tm{};
  // 26 is 7 for the prefix, 15 for the time and 4 for the suffix. A file named otherwise is not
  // listed, and so never pruned.
  if (name.size() != 26 || name.rfind(kPrefix, 0) != 0 || !name.ends_with(kSuffix) ||
      !strptime(name.c_str() + 7, "%Y%m%d_%H%M%S", &tm))
    return std::nullopt;
  // The name holds local time; -1 lets mktime work out whether daylight saving applied.
  tm.tm_isdst = -1;
  return TClock::from_time_t(std::mktime(&tm));
}

}  // namespace

std::vector<fs::path> BackupFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && NamedTime(it->path())) files.push_back(it->path());
  std::sort(files.begin(), files.end());  // the names sort by time
  return files;
}

std::string BackupStatusText(const TBackupStatus& status) {
  std::string text = status.LastGood
                         ? "最近一次备份：" + FormatLocalTime(*status.LastGood, "%Y-%m-%d %H:%M:%S")
                         : std::string("尚无备份");
  if (!status.LastError.empty()) text += "；备份失败：" + status.LastError;
  return text;
}

TBackupSchedule::TBackupSchedule(const TDataBase& db, fs::path folder, std::chrono::seconds every,
                                 int keep, TReport report, bool giveWay)
    : db_(db),
      folder_(std::move(folder)),
      every_(every),
      keep_(std::max(1, keep)),
      report_(std::move(report)),
      giveWay_(giveWay) {
  const auto files = BackupFiles(folder_);
  if (!files.empty()) {
    status_.LastGood = NamedTime(files.back());
    backupMetrics.LastSuccess.Set(
        std::chrono::duration<double>(status_.LastGood->time_since_epoch()).count());
    status_.LastFile = files.back();
  }
}

TBackupSchedule::~TBackupSchedule() {
  Stop();
}

void TBackupSchedule::Start() {
  // An interval of zero or less means no schedule; BackupNow still works.
  if (every_.count() <= 0 || thread_.joinable()) return;
  stop_ = false;
  abandon_ = false;
  thread_ = std::thread([this] {
    std::optional<TForegroundScope> ownPriority;
    if (!giveWay_) ownPriority.emplace();
    Run();
  });
}

void TBackupSchedule::Stop() {
  {
    // Set under the lock, or the thread could check stop_, miss the notification and sleep on.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // A scheduled backup gives way to every busy process of the machine and
  // may take minutes: the stop does not wait for it (the next start makes one).
  abandon_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TBackupStatus TBackupSchedule::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

TClock::time_point TBackupSchedule::NextDueLocked() const {
  // A failure is tried again within the hour, not an interval later.
  if (!status_.LastError.empty())
    return lastAttempt_ + std::min<TClock::duration>(every_, std::chrono::hours(1));
  return status_.LastGood ? *status_.LastGood + every_ : TClock::now();
}

void TBackupSchedule::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // True only when stopping; a due time already past falls through to the write at once.
      if (wake_.wait_until(lock, NextDueLocked(), [this] { return stop_; })) return;
    }
    std::unique_lock work(work_);
    Write(&abandon_);
  }
}

std::unique_lock<std::mutex> TBackupSchedule::Hold() {
  // Waits for a running backup to end; while the lock is held, scheduled ones wait and BackupNow
  // reports busy.
  return std::unique_lock(work_);
}

std::optional<fs::path> TBackupSchedule::BackupNow(bool* busy) {
  std::unique_lock work(work_, std::try_to_lock);
  if (busy) *busy = !work.owns_lock();
  if (!work.owns_lock()) return std::nullopt;
  const TForegroundScope asked;
  return Write(nullptr);
}

// The caller holds work_ but not mutex_, which is locked below.
std::optional<fs::path> TBackupSchedule::Write(const std::atomic<bool>* abandon) {
  const auto began = std::chrono::steady_clock::now();
  auto now = TClock::now();
  fs::path file = folder_ / (kPrefix + FormatLocalTime(now, "%Y%m%d_%H%M%S") + kSuffix);
  std::error_code ec;
  if (fs::exists(file, ec)) {  // two within a second
    // The time moves along with the name, so LastGood matches what a restart reads from the file.
    now += std::chrono::seconds(1);
    file = folder_ / (kPrefix + FormatLocalTime(now, "%Y%m%d_%H%M%S") + kSuffix);
  }
  std::string error;
  fs::create_directories(folder_, ec);
  if (!ec) fs::permissions(folder_, fs::perms::owner_all, ec);
  const bool ok =
      !ec ? WriteVoteSnapshot(db_, file, error, abandon)
          : (error = "无法创建文件夹：" + folder_.string() + "（" + ec.message() + "）", false);
  backupMetrics.Duration.Set(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (ok) {
    backupMetrics.LastSuccess.Set(std::chrono::duration<double>(now.time_since_epoch()).count());
    const auto files = BackupFiles(folder_);
    // With 9 files and keep_ 7, indexes 0 and 1 go. Adding keep_ rather than subtracting it avoids
    // unsigned wrap-around when there are fewer files. A failed backup deletes no older copy.
    for (size_t i = 0; i + static_cast<size_t>(keep_) < files.size(); ++i) fs::remove(files[i], ec);
    LogEvent(TLogLevel::Info, "backup.written", "Scheduled backup written: " + file.string(),
             {{"file", file.string()}});
  } else {
    backupMetrics.Failures.Add();
    LogEvent(TLogLevel::Error, "backup.failed", "Scheduled backup failed: " + error,
             {{"error", error}});
  }
  TBackupStatus status;
  {
    std::lock_guard lock(mutex_);
    if (ok) {
      status_.LastGood = now;
      status_.LastFile = file;
    }
    status_.LastError = ok ? "" : error;
    lastAttempt_ = TClock::now();
    status = status_;
  }
  // Runs without mutex_, so it may call Status, but work_ is still held: calling Hold here would
  // deadlock, as would waiting for a thread that is in Stop.
  if (report_) report_(status);
  if (!ok) return std::nullopt;
  return file;
}

}  // namespace quorin
