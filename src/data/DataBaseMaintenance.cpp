// TDataBase, continued: the file maintenance operations: empty, compact, back up
// and check a database file. They run on the console thread while the voting
// service is stopped, never raise, and log what goes wrong.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "DataBase.h"
#include "core/Log.h"
#include "core/Text.h"
#include "data/postgres/PgEngine.h"
#include "data/sqlite/SqliteCodec.h"

namespace quorin {

namespace {

// What the file operations say on a PostgreSQL database.
constexpr const char* kServerTools =
    "The vote database is on a PostgreSQL server: back it up and restore it with the "
    "server's own tools (pg_dump, pg_restore, or a standby)";

}  // namespace

bool TDataBase::ClearTablesBut(const std::vector<std::string>& kept) noexcept {
  if (pg_) {
    auto tables = GetTable(
        "select table_name from information_schema.tables where table_schema=current_schema() "
        "and table_type='BASE TABLE'");
    if (!tables || tables->RowCount() == 0) return false;
    std::string list;
    for (; !tables->Eof(); tables->Next()) {
      const std::string name = tables->FieldAsString(0);
      const bool keep = std::any_of(kept.begin(), kept.end(),
                                    [&](const std::string& k) { return EqualsNoCase(k, name); });
      if (!keep) list += (list.empty() ? "\"" : ",\"") + name + "\"";
    }
    try {
      if (!list.empty()) ExecuteNative({"truncate table " + list + " restart identity"});
      return true;
    } catch (const std::exception& e) {
      Log(e.what());
      return false;
    }
  }
  auto tables = GetTable("select name from sqlite_master where type=\"table\";");
  if (!tables || tables->RowCount() == 0) return false;
  std::vector<std::string> items;
  try {
    for (tables->MoveFirst(); !tables->Eof(); tables->Next()) {
      std::string name = tables->FieldAsString(0);
      if (std::find(kept.begin(), kept.end(), name) == kept.end())
        items.push_back("Delete From " + name + ";");
    }
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
  items.push_back("Delete From sqlite_sequence;");
  return ExecSQLList(items);
}

bool TDataBase::Compact() noexcept {
  if (pg_) {
    try {
      pg_->RunOutside("vacuum");
      return true;
    } catch (const std::exception& e) {
      Log(e.what());
      return false;
    }
  }
  try {
    Disconnect();
    Connect();
    const bool wal = JournalMode() == "wal";
    if (wal) SetJournalMode(false);
    Execute("VACUUM;");
    if (wal) SetJournalMode(true);
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

bool TDataBase::BackupTo(const std::string& destination) noexcept {
  if (pg_) {
    Log(kServerTools);
    return false;
  }
  try {
    Disconnect();
    Connect();
    const bool wal = JournalMode() == "wal";
    if (wal) SetJournalMode(false);
    OnlineBackup(destination);
    if (wal) SetJournalMode(true);
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

// Copies this database page by page into `destination`. The destination
// connection is keyed with this handle's pass phrase before the copy starts:
// SQLCipher copies pages between connections with the same key, and the
// copy is therefore keyed like the source from its first page on.
void TDataBase::OnlineBackup(const std::string& destination) {
  sqlite3* src = RequireOpen();
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(destination.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  try {
    if (rc != SQLITE_OK) throw ESqliteException(dst ? sqlite3_errmsg(dst) : sqlite3_errstr(rc), rc);
    if (!passphrase_.empty()) {
      rc = sqlite3_key(dst, passphrase_.data(), static_cast<int>(passphrase_.size()));
      if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), rc);
    }
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) throw ESqliteException(sqlite3_errmsg(dst), sqlite3_errcode(dst));
    do {
      rc = sqlite3_backup_step(backup, 50);
      if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    rc = sqlite3_backup_finish(backup);
    if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), rc);
  } catch (...) {
    CloseConnection(dst);
    throw;
  }
  CloseConnection(dst);
}

void TDataBase::SnapshotTo(const std::string& destination) const {
  if (pg_) throw ESqliteException(kServerTools);
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  const auto open = [this](const std::string& file, int flags, sqlite3*& db) {
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) throw ESqliteException(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
    if (!passphrase_.empty() &&
        sqlite3_key(db, passphrase_.data(), static_cast<int>(passphrase_.size())) != SQLITE_OK)
      throw ESqliteException(sqlite3_errmsg(db), sqlite3_errcode(db));
    sqlite3_busy_timeout(db, busyTimeoutMs_);
  };
  try {
    open(fileName_, SQLITE_OPEN_READWRITE, src);  // WAL readers write the shared index
    open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, dst);
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) throw ESqliteException(sqlite3_errmsg(dst), sqlite3_errcode(dst));
    // All pages in one step: one read transaction, so no write of another
    // connection can make the copy start over.
    int rc = SQLITE_OK;
    for (int tries = 0; tries < 100; ++tries) {
      rc = sqlite3_backup_step(backup, -1);
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw ESqliteException(sqlite3_errstr(rc), rc);
    if (finished != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), finished);
    char* error = nullptr;
    if (sqlite3_exec(dst, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "journal_mode";
      sqlite3_free(error);
      throw ESqliteException(message, sqlite3_errcode(dst));
    }
  } catch (...) {
    CloseConnection(src);
    CloseConnection(dst);
    throw;
  }
  CloseConnection(src);
  CloseConnection(dst);
}

TFileIntegrity TDataBase::CheckCopy(const std::string& fileName,
                                    std::string& detail) const noexcept {
  if (pg_) {
    detail = kServerTools;
    return TFileIntegrity::Unreadable;
  }
  return CheckFileIntegrity(fileName, passphrase_, detail);
}

bool TDataBase::CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                                  std::string& reason, std::string_view shownName) noexcept {
  if (pg_) {
    reason = kServerTools;
    return false;
  }
  reason.clear();
  const std::string shown(shownName.empty() ? std::string_view(fileName) : shownName);
  try {
    TDataBase other(fileName, 1000, "", passphrase_);
    std::string name =
        other.QueryString("Select Name From DBVersion Order By UpdateDate Desc Limit 1");
    if (name != expectedName) {
      reason = "数据库文件 \"" + shown + "\" 非法。";
      return false;
    }
  } catch (const std::exception& e) {
    Log(e.what());
    reason = "数据库文件 \"" + shown + "\" 非法：\r\n" + e.what();
    return false;
  }
  // The first page and the version row can be sound while pages further on
  // are damaged: the whole file is read before anyone relies on it.
  std::string detail;
  switch (CheckFileIntegrity(fileName, passphrase_, detail)) {
    case TFileIntegrity::Sound:
    case TFileIntegrity::Plain:
      return true;
    default:
      Log(detail);
      reason = "数据库文件 \"" + shown + "\" 非法：\r\n" + detail;
      return false;
  }
}

}  // namespace quorin
