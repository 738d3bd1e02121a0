// Scheduled backups: every BackupEveryHours the vote database's snapshot
// (Snapshot.h) is written to Database/Backup/Quorin_yyyyMMdd_HHmmss.bak, the
// oldest beyond BackupKeep are removed, and each outcome is logged and
// reported. The first backup is due one interval after the newest file
// already in the folder (at once when there is none), so restarts do not
// add backups.
//
// Threads: a thread of its own runs the backups; Start and Stop from the
// program's thread; Status and BackupNow from any thread (BackupNow waits
// for a scheduled backup under way, and the other way round).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorin {

class TDataBase;

struct TBackupStatus {
  std::optional<std::chrono::system_clock::time_point> LastGood;  // newest good backup
  std::filesystem::path LastFile;                                 // its file
  std::string LastError;  // the last attempt's failure; "" when it succeeded
};

// The backup files of `folder` (the schedule's names only), oldest first.
std::vector<std::filesystem::path> BackupFiles(const std::filesystem::path& folder);

// The line that says how backups stand ("最近一次备份：2026-12-16 08:00:00"
// and, after a failure, "；备份失败：reason"); "尚无备份" when none.
std::string BackupStatusText(const TBackupStatus& status);

class TBackupSchedule {
 public:
  using TReport = std::function<void(const TBackupStatus&)>;
  // `db` must outlive the schedule. `report` is called on the schedule's
  // thread (or BackupNow's) after every attempt. `giveWay`: the schedule's
  // backups run at the lowest CPU priority (LowPriority.h); false runs them
  // at the schedule thread's own (tests of the schedule on a busy machine).
  TBackupSchedule(const TDataBase& db, std::filesystem::path folder, std::chrono::seconds every,
                  int keep, TReport report = {}, bool giveWay = true);
  ~TBackupSchedule();  // Stop()
  TBackupSchedule(const TBackupSchedule&) = delete;
  TBackupSchedule& operator=(const TBackupSchedule&) = delete;

  // Starts the thread; nothing when `every` is 0 (no schedule; BackupNow
  // still works).
  void Start();
  // Ends the thread after the backup under way, if any.
  void Stop();
  // Writes one backup now, as the schedule does (pruning included), at the
  // caller's priority: a person waits for it. The new file, or nothing with
  // the reason in the status; or nothing at once, with `busy` set, while
  // another backup or a maintenance command holds the file (the schedule's
  // backup gives way to every busy process and may take long).
  std::optional<std::filesystem::path> BackupNow(bool* busy = nullptr);
  TBackupStatus Status() const;
  // Keeps backups from starting while the caller holds the lock (the
  // maintenance commands that rewrite or replace the file).
  std::unique_lock<std::mutex> Hold();
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  void Run();
  // Under work_; `abandon`: a scheduled backup's (BackupNow's is awaited).
  std::optional<std::filesystem::path> Write(const std::atomic<bool>* abandon);
  std::chrono::system_clock::time_point NextDueLocked() const;  // under mutex_
  const TDataBase& db_;
  const std::filesystem::path folder_;
  const std::chrono::seconds every_;
  const int keep_;
  const TReport report_;
  const bool giveWay_;
  std::mutex work_;  // one backup at a time
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> abandon_{false};  // set by Stop: a backup under way gives up
  TBackupStatus status_;
  std::chrono::system_clock::time_point lastAttempt_;
  std::thread thread_;
};

}  // namespace quorin
