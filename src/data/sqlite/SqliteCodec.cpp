/*
 * Opens SQLite files with or without a key, turns plain ones into keyed ones, and judges whether a
 * file is whole and of the expected kind. A connection is keyed before its first read, and a read
 * of the schema then tells whether the key fits. When it does not, a second connection without a
 * key tells a plain file from an unreadable one. Failures travel as ESqliteException between the
 * helpers, while the two public checks catch them and answer with a result and a text.
 */
#include "SqliteCodec.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/FileCopy.h"
#include "core/LowPriority.h"
#include "core/Text.h"
#include "data/DataBase.h"
#include "data/SqliteError.h"

namespace quorin {

namespace {

// The message is the connection's latest, so this must run before another call on `db` replaces it
// and before the connection is closed.
[[noreturn]] void Raise(sqlite3* db, int rc) {
  throw ESqliteException(sqlite3_errmsg(db), rc);
}

// A failed open usually still yields a handle that holds the message and must be closed, so the
// text is copied out first; the handle is null only when memory ran out. Opening does not read the
// file's content, so a bad file shows up later, in Probe.
sqlite3* OpenFile(const std::string& fileName, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) return db;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close(db);
  // The low byte is the primary code, so extended codes match too: SQLITE_CANTOPEN_ISDIR is 526,
  // and 526 & 0xff is 14, SQLITE_CANTOPEN.
  if ((rc & 0xff) == SQLITE_CANTOPEN)
    throw ESqliteException("Cannot open file " + std::filesystem::absolute(fileName).string(), rc);
  throw ESqliteException(message, rc);
}

// Must come before the connection's first read. Success only means that the key was accepted for
// use, not that it fits the file.
void Key(sqlite3* db, const std::string& passphrase) {
  int rc = sqlite3_key(db, passphrase.data(), static_cast<int>(passphrase.size()));
  if (rc != SQLITE_OK) Raise(db, rc);
}

// Reads the schema, which makes SQLCipher check the key. Raises SQLite's
// message when the file cannot be read.
void Probe(sqlite3* db) {
  ExecRaw(db, "SELECT count(*) FROM sqlite_master;");
}

bool Readable(sqlite3* db) {
  try {
    Probe(db);
    return true;
  } catch (const ESqliteException&) {
    return false;
  }
}

// Row counts of every table, to check that a rewritten file kept its rows.
std::map<std::string, int64_t> RowCounts(sqlite3* db) {
  std::map<std::string, int64_t> counts;
  sqlite3_stmt* names = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table';", -1, &names,
                         nullptr) != SQLITE_OK)
    Raise(db, sqlite3_errcode(db));
  while (sqlite3_step(names) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(names, 0));
    std::string quoted = "\"";
    // Doubles quotation marks so that an odd table name stays one identifier: a"b becomes "a""b".
    for (char c : name) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    sqlite3_stmt* count = nullptr;
    std::string sql = "SELECT count(*) FROM " + quoted + ";";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      counts[name] = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
  }
  sqlite3_finalize(names);
  return counts;
}

// Needs a connection of its own, because the caller's already has a key set. Without
// SQLITE_OPEN_CREATE a missing file gives false instead of being made; a file of zero bytes reads
// as an empty database and gives true.
bool IsPlainDatabase(const std::string& fileName) {
  sqlite3* db = nullptr;
  try {
    db = OpenFile(fileName, SQLITE_OPEN_READWRITE);
    bool ok = Readable(db);
    CloseConnection(db);
    return ok;
  } catch (const ESqliteException&) {
    CloseConnection(db);
    return false;
  }
}

// Copies the plain file into `keyedFile`, keyed with the pass phrase, and
// returns whether the source used the WAL journal.
bool ExportKeyed(const std::string& fileName, const std::string& keyedFile,
                 const std::string& passphrase) {
  // ATTACH opens with the main connection's flags: CREATE makes the new file.
  sqlite3* db = OpenFile(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  bool wal = false;
  try {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW)
      wal = AsciiLower(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "wal";
    sqlite3_finalize(st);
    // Folds the WAL into the file and removes it, so no stale WAL of the
    // plain file is left beside the keyed one.
    if (wal) ExecRaw(db, "PRAGMA journal_mode=DELETE;");
    st = nullptr;
    // The path and the pass phrase are bound as parameters, so quotation marks in either cannot
    // break the statement.
    if (sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS quorin_keyed KEY ?2;", -1, &st, nullptr) !=
        SQLITE_OK)
      Raise(db, sqlite3_errcode(db));
    sqlite3_bind_text(st, 1, keyedFile.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, passphrase.data(), static_cast<int>(passphrase.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) Raise(db, rc);
    ExecRaw(db, "SELECT sqlcipher_export('quorin_keyed');");
    // sqlcipher_export does not carry the user version over.
    sqlite3_stmt* uv = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA main.user_version;", -1, &uv, nullptr);
    int64_t version = (uv && sqlite3_step(uv) == SQLITE_ROW) ? sqlite3_column_int64(uv, 0) : 0;
    sqlite3_finalize(uv);
    ExecRaw(db, ("PRAGMA quorin_keyed.user_version=" + std::to_string(version) + ";").c_str());
    ExecRaw(db, "DETACH DATABASE quorin_keyed;");
  } catch (...) {
    CloseConnection(db);
    throw;
  }
  CloseConnection(db);
  return wal;
}

// Turns the plain database file into one keyed with the pass phrase: export
// into a new file, check it (it holds every table's rows and does not open
// without the key), then rename it over the old file.
void KeyPlainFile(const std::string& fileName, const std::string& passphrase) {
  // The new file lies beside the old one, hence on the same file system, which the atomic rename
  // below needs. Leftovers of an interrupted run are removed first, since the export would
  // otherwise meet tables that already exist.
  const std::string keyedFile = fileName + ".keying";
  std::remove(keyedFile.c_str());
  std::remove((keyedFile + "-journal").c_str());
  // Throws after removing the unfinished file. It is used only up to the rename, while the old
  // file is still in its place with its rows.
  auto fail = [&](const std::string& why) {
    std::remove(keyedFile.c_str());
    throw ESqliteException("Cannot key the database file " + fileName + ": " + why);
  };
  bool wal = false;
  try {
    wal = ExportKeyed(fileName, keyedFile, passphrase);
  } catch (const ESqliteException& e) {
    fail(e.what());
  }
  // Comes before the rename: otherwise a power failure could leave the final name on a file whose
  // content never reached the disk.
  SyncFile(keyedFile);

  // Opened without a key on purpose: if the schema can be read this way, the export wrote plain
  // pages.
  sqlite3* plain = OpenFile(keyedFile, SQLITE_OPEN_READWRITE);
  bool opensWithoutKey = Readable(plain);
  CloseConnection(plain);
  if (opensWithoutKey) fail("the new file is not keyed");

  sqlite3* src = OpenFile(fileName, SQLITE_OPEN_READWRITE);
  sqlite3* dst = OpenFile(keyedFile, SQLITE_OPEN_READWRITE);
  bool same = false;
  try {
    Key(dst, passphrase);
    // Equal maps mean the same table names with the same counts; User with 3 rows against User
    // with 2 makes them differ. A failure while keying or counting leaves `same` false, so it also
    // stops the replacement.
    same = RowCounts(src) == RowCounts(dst);
  } catch (const ESqliteException&) {
  }
  CloseConnection(src);
  CloseConnection(dst);
  if (!same) fail("the new file does not hold the same rows");

  if (std::rename(keyedFile.c_str(), fileName.c_str()) != 0) fail("cannot replace the file");
  // Syncing the directory makes the rename itself last. The path is made absolute first because a
  // bare name such as "a.db" has an empty parent path.
  SyncFile(std::filesystem::absolute(fileName).parent_path().string());

  // The journal mode is kept in the file, and the export created a new one without WAL, so it is
  // set again on the finished file.
  if (wal) {
    sqlite3* db = OpenFile(fileName, SQLITE_OPEN_READWRITE);
    try {
      Key(db, passphrase);
      ExecRaw(db, "PRAGMA journal_mode=WAL;");
    } catch (...) {
      CloseConnection(db);
      throw;
    }
    CloseConnection(db);
  }
}

// Keys the connection and reads the file; false when the key does not fit.
bool KeyAndCheck(sqlite3* db, const std::string& passphrase, std::string& error) {
  try {
    Key(db, passphrase);
    ExecRaw(db, "PRAGMA SYNCHRONOUS=NORMAL;");
    Probe(db);
    return true;
  } catch (const ESqliteException& e) {
    error = e.what();
    return false;
  }
}

}  // namespace

// Tries the pass phrase first and falls back to reading the file as plain, which gives Plain
// instead of Sound when the content is whole. `detail` is empty for those two results and for
// Missing; for Damaged it holds the first problem found, and for Unreadable the error's message.
TFileIntegrity CheckFileIntegrity(const std::string& fileName, const std::string& passphrase,
                                  std::string& detail) noexcept {
  detail.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return TFileIntegrity::Missing;
  TFileIntegrity found = TFileIntegrity::Sound;
  sqlite3* db = nullptr;
  try {
    // Read-write without create: a read-only connection cannot join a WAL
    // file in use; nothing here writes.
    db = OpenFile(fileName, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(db, 5000);
    if (!passphrase.empty() && !KeyAndCheck(db, passphrase, detail)) {
      CloseConnection(db);
      // Cleared so that the handler below does not close the same connection twice if the second
      // open throws.
      db = nullptr;
      if (!IsPlainDatabase(fileName)) return TFileIntegrity::Unreadable;
      found = TFileIntegrity::Plain;
      db = OpenFile(fileName, SQLITE_OPEN_READWRITE);
      sqlite3_busy_timeout(db, 5000);
    }
    // KeyAndCheck has already read the schema of a keyed file, so only a file opened as plain
    // still needs the probe.
    if (found != TFileIntegrity::Sound || passphrase.empty()) Probe(db);
    // Work at low priority stops part-way when its caller asks (LowPriority.h).
    sqlite3_progress_handler(
        db, 1000, [](void*) { return LowPriorityCancelled() ? 1 : 0; }, nullptr);
    sqlite3_stmt* st = nullptr;
    // With the argument 1 the check stops at the first problem, so a single row suffices: "ok" or
    // the description of that problem. A check stopped by the progress handler gives no row and
    // ends as Unreadable.
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1);", -1, &st, nullptr);
    if (rc != SQLITE_OK) Raise(db, rc);
    rc = sqlite3_step(st);
    const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
    detail = text ? reinterpret_cast<const char*>(text) : "";
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) Raise(db, rc);
    CloseConnection(db);
    if (detail == "ok") {
      detail.clear();
      return found;
    }
    return TFileIntegrity::Damaged;
  } catch (const std::exception& e) {
    CloseConnection(db);
    detail = e.what();
    return TFileIntegrity::Unreadable;
  }
}

namespace {

// The first column of each row of `sql`.
std::vector<std::string> Column(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) Raise(db, rc);
  std::vector<std::string> values;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) Raise(db, rc);
  return values;
}

}  // namespace

// Returns an empty string when the file is of the expected kind, else a message for display. Any
// expected name other than "Quorin" is judged by the template tables.
std::string DatabaseKindProblem(const std::string& fileName, const std::string& passphrase,
                                std::string_view expectedName) noexcept {
  static const std::vector<std::string> kVoteTables = {
      "Attachment", "DBVersion", "JoinTarget", "JoinUser", "Poll", "Target", "User"};
  static const std::vector<std::string> kTemplateTables = {"DBVersion", "WebPage"};
  const auto& wanted = expectedName == "Quorin" ? kVoteTables : kTemplateTables;
  const std::string kind = expectedName == "Quorin" ? "投票数据库" : "模板数据库";
  sqlite3* db = nullptr;
  try {
    db = OpenFile(fileName, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(db, 5000);
    // A plain file must stay without a key here, since setting one would make its pages
    // unreadable.
    if (!passphrase.empty() && !IsPlainDatabase(fileName)) Key(db, passphrase);
    const auto tables = Column(db, "select name from sqlite_master where type='table'");
    std::string missing;
    // Compares without regard to case, as SQLite does with table names. If only Poll and Target
    // are absent, the text lists "Poll、Target".
    for (const std::string& table : wanted)
      if (std::none_of(tables.begin(), tables.end(),
                       [&](const std::string& t) { return EqualsNoCase(t, table); }))
        missing += (missing.empty() ? "" : "、") + table;
    std::string problem;
    if (!missing.empty()) {
      problem = "不是" + kind + "（缺少数据表 " + missing + "）";
    } else {
      // Asked only once DBVersion is known to exist. The row with the latest UpdateDate decides,
      // so older records under another name do not matter.
      const auto names = Column(db, "select Name from DBVersion order by UpdateDate desc limit 1");
      if (names.empty() || names[0] != expectedName)
        problem = "不是" + kind + "（版本记录为 \"" + (names.empty() ? "" : names[0]) + "\"）";
    }
    CloseConnection(db);
    return problem;
  } catch (const std::exception& e) {
    CloseConnection(db);
    return "无法读取" + kind + "：" + e.what();
  }
}

void ExecRaw(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) Raise(db, rc);
  if (!st) return;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) Raise(db, rc);
}

void CloseConnection(sqlite3* db) noexcept {
  // With sqlite3_close_v2 a connection that still has unfinalized statements is released when the
  // last of them goes, instead of the close failing as busy.
  if (db) sqlite3_close_v2(db);
}

// With a pass phrase there are three outcomes: the key fits and the connection is returned; the
// file is plain and is rewritten keyed, then opened again; or it is neither, and the first key
// error is raised.
sqlite3* OpenDatabaseConnection(const std::string& fileName, int busyTimeoutMs,
                                const std::string& passphrase) {
  if (Trim(fileName).empty()) throw ESqliteException("Invalid DatabaseName");
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = OpenFile(fileName, kFlags);
  try {
    if (busyTimeoutMs != 0) sqlite3_busy_timeout(db, busyTimeoutMs);
    if (passphrase.empty()) {
      Probe(db);
      return db;
    }
    std::string error;
    if (KeyAndCheck(db, passphrase, error)) return db;
    // Closed before the rewrite, which renames a new file over this one: a connection kept open
    // would go on using the replaced file.
    CloseConnection(db);
    db = nullptr;
    if (!IsPlainDatabase(fileName)) throw ESqliteException(error);
    KeyPlainFile(fileName, passphrase);
    db = OpenFile(fileName, kFlags);
    if (busyTimeoutMs != 0) sqlite3_busy_timeout(db, busyTimeoutMs);
    if (!KeyAndCheck(db, passphrase, error)) throw ESqliteException(error);
    return db;
  } catch (...) {
    CloseConnection(db);
    throw;
  }
}

}  // namespace quorin
