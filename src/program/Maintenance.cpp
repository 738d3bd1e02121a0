// TProgram, continued: the database menu's four commands on the vote database: compact, clear,
// back up, restore. Compact, clear and restore run while the voting service
// is stopped, on the console thread or in quorind's maintenance mode; a
// backup is an online snapshot (Snapshot.h) and runs while the site serves.
//
// Every failure leaves a working, connected database: clear and restore copy
// to a temporary file in the database folder first and put files in place
// by renaming; a restore checks its copy, never the administrator's file.
// Whenever the connection is closed and opened again the caches forget what
// they held (see TDataBase::UndoCount), so the site shows the new data
// at once.
#include <ctime>

#include "Program.h"
#include "core/FileCopy.h"
#include "data/DBQuorin.h"
#include "program/backup/BackupSchedule.h"
#include "program/backup/Snapshot.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

const char* const kUnknownFault = "未知故障，可尝试将已备份的数据库文件直接覆盖错误文件：\r\n";

TNotice Told(bool ok, TNoticeKind kind, std::string text) {
  return {ok, kind, std::move(text)};
}

// The database file and its WAL companions.
void RemoveDatabaseFiles(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
}

// Folds a WAL journal into the database file (so the file alone is the whole
// database) and closes the connection; true when the journal was WAL.
bool CloseForFileWork(TDBQuorin& db) {
  const bool wal = db.JournalMode() == "wal";
  if (wal) db.SetJournalMode(false);
  db.Disconnect();
  return wal;
}

// Opens the connection again, in WAL mode when it was.
void Reopen(TDBQuorin& db, bool wal) {
  db.Connect();
  if (wal) db.SetJournalMode(true);
}

// The same after a failure: what fails now is logged, nothing more.
void ReopenLogged(TDBQuorin& db, bool wal) noexcept {
  try {
    Reopen(db, wal);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

}  // namespace

fs::path TProgram::ProposedBackupFile() const {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[48];
  std::snprintf(name, sizeof name, "Quorin_%04d%02d%02d.bak", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return home_ / "Database" / name;
}

std::string DiskFullText(const std::string& what) {
  return "磁盘已满，" + what + "。请先释放磁盘空间（数据库文件没有因此损坏，不需要还原）。";
}

TNotice TProgram::CompactVotes() {
  const auto held = HoldBackups();
  const auto paused = PauseLedgerReads();
  if (votes_ && votes_->Compact()) return Told(true, TNoticeKind::Information, "数据库压缩完成");
  if (DiskIsFull(VoteDatabaseFile().parent_path()))
    return Told(false, TNoticeKind::Warning, DiskFullText("数据库压缩失败"));
  return Told(false, TNoticeKind::Warning, "数据库压缩失败");
}

TNotice TProgram::BackupVotes(const fs::path& file) {
  if (!votes_) return Told(false, TNoticeKind::Warning, "数据库备份失败");
  std::error_code ec;
  if (fs::equivalent(file, VoteDatabaseFile(), ec))
    return Told(false, TNoticeKind::Warning,
                "不能覆盖数据库文件 \"" + VoteDatabaseFile().string() + "\"");
  std::string error;
  if (WriteVoteSnapshot(*votes_, file, error))
    return Told(true, TNoticeKind::Information, "数据库备份完成");
  Log(error);
  return Told(false, TNoticeKind::Warning, error);
}

TNotice TProgram::ClearVotes(const std::function<void()>& tick) {
  const auto held = HoldBackups();
  const auto paused = PauseLedgerReads();
  if (!votes_) return Told(false, TNoticeKind::Warning, "数据库清空失败");
  TDBQuorin& db = *votes_;
  const fs::path copy = SafetyCopyFile().string() + ".tmp";
  bool wal = false;
  try {
    wal = CloseForFileWork(db);
    std::string error;
    const bool copied = CopyFileWhole(VoteDatabaseFile(), copy, error, tick);
    if (copied) fs::rename(copy, SafetyCopyFile());
    Reopen(db, wal);
    if (!copied) {
      // Nothing was cleared: the database stays as it was, connected.
      Log(error);
      return Told(false, TNoticeKind::Error, error);
    }
  } catch (const std::exception& e) {
    Log(e.what());
    std::error_code ec;
    fs::remove(copy, ec);
    ReopenLogged(db, wal);
    return Told(false, TNoticeKind::Error, e.what());
  }
  const bool cleared = db.ClearTables();
  VotesReplaced();
  if (!cleared) return Told(false, TNoticeKind::Warning, "数据库清空失败");
  return Told(true, TNoticeKind::Information, "数据库清空完成");
}

TNotice TProgram::RestoreVotes(const fs::path& file, const std::function<void()>& tick) {
  const auto held = HoldBackups();
  const auto paused = PauseLedgerReads();
  if (!votes_) return Told(false, TNoticeKind::Warning, kUnknownFault);
  TDBQuorin& db = *votes_;
  const fs::path live = VoteDatabaseFile();
  std::error_code ec;
  if (fs::equivalent(file, live, ec)) return Told(false, TNoticeKind::Information, "");
  // The chosen file is copied into the database folder and checked there;
  // only a good copy replaces the database, by renaming.
  const fs::path incoming = live.string() + ".restoring";
  RemoveDatabaseFiles(incoming);
  std::string error;
  if (!CopyFileWhole(file, incoming, error, tick)) {
    Log(error);
    return Told(false, TNoticeKind::Warning, kUnknownFault + error);
  }
  std::string reason;
  if (!db.CheckDatabaseFile(incoming.string(), "Quorin", reason, file.string())) {
    RemoveDatabaseFiles(incoming);
    return Told(false, TNoticeKind::Error, reason);
  }
  const bool restoringSafetyCopy = fs::equivalent(file, SafetyCopyFile(), ec);
  bool wal = false;
  try {
    wal = CloseForFileWork(db);
    if (restoringSafetyCopy)
      RemoveDatabaseFiles(live);
    else
      fs::rename(live, SafetyCopyFile());
    if (fs::exists(live)) {
      Reopen(db, wal);
      RemoveDatabaseFiles(incoming);
      return Told(false, TNoticeKind::Information, "数据库文件被锁定，请尝试系统重启后再还原。");
    }
    RemoveDatabaseFiles(live);  // a WAL left by the old file must not meet the new one
    fs::rename(incoming, live);
    Reopen(db, wal);
    db.EnsureIndexes();
    VotesReplaced();
  } catch (const std::exception& e) {
    Log(e.what());
    // A database must lie at the path again: the old one when it was moved
    // aside, else the checked copy (the old one was the safety copy itself).
    if (!fs::exists(live, ec))
      fs::rename(restoringSafetyCopy ? incoming : SafetyCopyFile(), live, ec);
    ReopenLogged(db, wal);
    RemoveDatabaseFiles(incoming);
    return Told(false, TNoticeKind::Warning, kUnknownFault + std::string(e.what()));
  }
  return Told(true, TNoticeKind::Information, "数据库还原完成。");
}

}  // namespace quorin
