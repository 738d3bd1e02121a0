/*
 * Runs SQL on one SQLite connection and moves a shared write counter when that connection's
 * changes reach the file. Execute and Query take the same path: lock the connection, fetch a
 * cached statement, bind, run it, then let NoteCommitted decide whether the counter moves.
 * Transactions, batches and journal settings are built on those two and so share the lock and the
 * counter. Connect has to come first, since RequireOpen raises on a closed handle. Compact and
 * BackupTo reopen this connection through its owner and leave WAL while they work, whereas
 * SnapshotTo copies over two connections of its own.
 */
#include "SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Collation.h"
#include "SqliteCodec.h"
#include "StatementCache.h"
#include "core/Log.h"
#include "core/LowPriority.h"
#include "core/Text.h"
#include "data/DataBase.h"

namespace quorin {

namespace {

constexpr const char* kClosed = "Cannot perform this operation on a closed database";

// Holds the connection's mutex for one statement's whole life, so the error
// message read after a failed step is that statement's even when other
// threads use the shared connection.
class TConnectionGuard {
 public:
  // SQLite's connection mutex is recursive, so the sqlite3 calls made while the guard holds it can
  // enter it again without a deadlock. The mutex belongs to the connection, which must outlive the
  // guard.
  explicit TConnectionGuard(sqlite3* db) : m_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_); }
  ~TConnectionGuard() { sqlite3_mutex_leave(m_); }

 private:
  sqlite3_mutex* m_;
};

// Runs `sql` on a connection of this file's own; raises on failure.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
  // The text is copied before sqlite3_free releases it; when SQLite supplies none, the SQL itself
  // serves as the message.
  const std::string message = error ? error : sql;
  sqlite3_free(error);
  throw ESqliteException(message, sqlite3_errcode(db));
}

// SQLite numbers parameters from 1, so params[0] goes to the first placeholder. A value beyond the
// last placeholder raises SQLITE_RANGE, while a placeholder left without a value reads as NULL.
void Bind(sqlite3* db, sqlite3_stmt* stmt, const TSqlParams& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          // The last branch takes text with its explicit length, so no terminating zero is needed.
          // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on the
          // caller's parameters staying alive.
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            return sqlite3_bind_null(stmt, n);
          else if constexpr (std::is_same_v<T, int64_t>)
            return sqlite3_bind_int64(stmt, n, v);
          else if constexpr (std::is_same_v<T, double>)
            return sqlite3_bind_double(stmt, n, v);
          else
            return sqlite3_bind_text(stmt, n, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
        },
        params[i]);
    if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(db), rc);
  }
}

}  // namespace

TSqliteDataBase::TSqliteDataBase(std::string fileName, int busyTimeoutMs, std::string passphrase,
                                 std::shared_ptr<std::atomic<uint64_t>> generation)
    : fileName_(std::move(fileName)),
      busyTimeoutMs_(busyTimeoutMs),
      passphrase_(std::move(passphrase)),
      generation_(std::move(generation)),
      statements_(std::make_unique<TStatementCache>()) {}

// The new engine gets the same counter object, so a commit through either handle is seen in the
// TablesGeneration of both. It starts without a connection.
std::unique_ptr<TDataEngine> TSqliteDataBase::Another() const {
  return std::make_unique<TSqliteDataBase>(fileName_, busyTimeoutMs_, passphrase_, generation_);
}

TSqliteDataBase::~TSqliteDataBase() {
  Disconnect();
}

// ---- the connection ----

bool TSqliteDataBase::Connect() {
  if (db_) return false;
  sqlite3* db = OpenDatabaseConnection(fileName_, busyTimeoutMs_, passphrase_);
  // db_ is set only after the whole setup has succeeded; a failure closes the local connection and
  // leaves the engine disconnected, so Connect can be tried again.
  try {
    ExecRaw(db, "PRAGMA temp_store = MEMORY;");
    // The synchronous setting lasts only as long as a connection, so the remembered choice is
    // applied again on each new one.
    if (durable_) ExecRaw(db, "PRAGMA synchronous=FULL;");
    RegisterChineseCollations(db);
  } catch (...) {
    CloseConnection(db);
    throw;
  }
  db_ = db;
  // Both baselines are meaningful for one connection only. If an old count of 5 were kept, the
  // first five rows changed on the new connection would bring its total to 5 and look like no
  // change.
  committedChanges_ = 0;
  dataVersion_ = -1;
  return true;
}

bool TSqliteDataBase::Disconnect() noexcept {
  if (!db_) return false;
  statements_->Clear();
  CloseConnection(db_);
  db_ = nullptr;
  // What caches saw belongs to this connection: a new one may see another
  // file (a restore) with counters that start afresh.
  return true;
}

sqlite3* TSqliteDataBase::RequireOpen() const {
  if (!db_) throw ESqliteException(kClosed);
  return db_;
}

// ---- statements ----

void TSqliteDataBase::Execute(std::string_view sql, const TSqlParams& params) {
  sqlite3* db = RequireOpen();
  TConnectionGuard guard(db);
  int rc = SQLITE_OK;
  // Declared after the guard and therefore destroyed before it: the statement is reset while the
  // mutex is still held.
  TStatementUse st(statements_->Prepare(db, sql, rc));
  if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(db), rc);
  // No error and no statement means that the text was empty or held only a comment.
  if (!st.Get()) throw ESqliteException("Could not prepare SQL statement");
  Bind(db, st.Get(), params);
  rc = sqlite3_step(st.Get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw ESqliteException(sqlite3_errmsg(db), rc);
  NoteCommitted(db);
}

// Inside a transaction autocommit is off and nothing is noted. With BEGIN, two one-row inserts and
// COMMIT, the total goes from 10 to 12, but the counter moves once, at the COMMIT. A statement
// that changes no row leaves the total equal and the counter still.
void TSqliteDataBase::NoteCommitted(sqlite3* db) noexcept {
  if (!sqlite3_get_autocommit(db)) return;
  const int total = sqlite3_total_changes(db);
  if (total == committedChanges_) return;
  committedChanges_ = total;
  generation_->fetch_add(1);
}

// SQLite changes data_version when another connection commits, not for this connection's own
// commits. With readings 3, 3, 4, the first sets the baseline, the second does nothing and the
// third moves both counters.
void TSqliteDataBase::CheckOutsideWrites() noexcept {
  try {
    // The first look after connecting only learns where the count stands.
    const TSQLiteTable t = Query("PRAGMA data_version;", {});
    const int64_t version = t.Eof() ? 0 : t.FieldAsInteger(0);
    // The exchange is atomic, so when two threads read the same new version, only the first gets
    // the old value back and the write is counted once.
    const int64_t before = dataVersion_.exchange(version);
    if (before != -1 && before != version) {
      ++outside_;
      generation_->fetch_add(1);
    }
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

TSQLiteTable TSqliteDataBase::Query(std::string_view sql, const TSqlParams& params) {
  sqlite3* db = RequireOpen();
  TConnectionGuard guard(db);
  int rc = SQLITE_OK;
  TStatementUse st(statements_->Prepare(db, sql, rc));
  if (rc != SQLITE_OK)
    throw ESqliteException(
        "Error prepare SQL statement \"" + std::string(sql) + "\" : " + sqlite3_errmsg(db), rc);
  if (!st.Get()) throw ESqliteException("Could not prepare SQL statement");
  Bind(db, st.Get(), params);
  TSQLiteTable table;
  table.Fill(st.Get(), sql);
  // A query can write as well, for instance INSERT with RETURNING, so its changes are noted too.
  NoteCommitted(db);
  return table;
}

// The value belongs to the connection, not to one call: read it before another insert runs on this
// handle.
int64_t TSqliteDataBase::LastInsertRowID() {
  return sqlite3_last_insert_rowid(RequireOpen());
}

int64_t TSqliteDataBase::Changes() {
  return sqlite3_changes(RequireOpen());
}

uint64_t TSqliteDataBase::ChangeCount() const {
  return db_ ? static_cast<uint64_t>(sqlite3_total_changes(db_)) : 0;
}

void TSqliteDataBase::ExecuteNative(const std::vector<std::string>&) {
  throw ESqliteException("Not a PostgreSQL database");
}

// ---- the outermost transaction ----

void TSqliteDataBase::Begin(std::string_view kind) {
  // The kind is a keyword, which cannot be bound, so it becomes part of the text: "IMMEDIATE"
  // gives "BEGIN IMMEDIATE TRANSACTION;".
  Execute("BEGIN " + std::string(kind) + " TRANSACTION;", {});
}

// The result has one table per statement in the same order, an empty one for each that is not a
// select. No transaction is opened here: when a statement raises, the earlier ones stand unless
// the caller began one.
std::vector<TSQLiteTable> TSqliteDataBase::RunBatch(const std::vector<TSqlStatement>& statements,
                                                    std::vector<int64_t>) {
  // One writer: nothing to lock, and each statement is a call, not a trip.
  std::vector<TSQLiteTable> tables;
  tables.reserve(statements.size());
  for (const TSqlStatement& s : statements) {
    // Only a text starting with "select " in any letter case returns its rows; everything else
    // goes through Execute, which drops them.
    if (AsciiLower(s.Sql.substr(0, 7)) == "select ") {
      tables.push_back(Query(s.Sql, s.Params));
    } else {
      Execute(s.Sql, s.Params);
      tables.emplace_back();
    }
  }
  return tables;
}

void TSqliteDataBase::Commit() {
  Execute("COMMIT TRANSACTION;", {});
}

void TSqliteDataBase::Rollback() {
  Execute("ROLLBACK TRANSACTION;", {});
}

// ---- settings ----

size_t TSqliteDataBase::CachedStatementCount() const {
  if (!db_) return 0;
  TConnectionGuard guard(db_);
  return statements_->Size();
}

std::string TSqliteDataBase::JournalMode() {
  const TSQLiteTable t = Query("PRAGMA journal_mode;", {});
  return t.Eof() ? std::string() : t.FieldAsString(0);
}

// WAL mode is recorded in the database file and outlasts this connection.
void TSqliteDataBase::SetJournalMode(bool wal) {
  Execute(wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;", {});
}

// The choice is kept even while disconnected, and Connect applies it. In WAL mode, NORMAL may lose
// the latest commits in a power cut, while FULL syncs the log at each commit.
void TSqliteDataBase::SetDurableCommits(bool durable) {
  durable_ = durable;
  if (db_) Execute(durable ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;", {});
}

// ---- file maintenance ----

bool TSqliteDataBase::ClearTablesBut(TDataBase& owner,
                                     const std::vector<std::string>& kept) noexcept {
  auto tables = owner.GetTable("select name from sqlite_master where type=\"table\";");
  if (!tables || tables->RowCount() == 0) return false;
  std::vector<std::string> items;
  try {
    for (tables->MoveFirst(); !tables->Eof(); tables->Next()) {
      std::string name = tables->FieldAsString(0);
      // Names are compared exactly, including case, so an entry in `kept` must be spelled as
      // sqlite_master has it.
      if (std::find(kept.begin(), kept.end(), name) == kept.end())
        items.push_back("Delete From " + name + ";");
    }
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
  // Forgets the AUTOINCREMENT counters, so emptied tables number from 1 again; a kept table goes
  // on from its largest existing row id.
  items.push_back("Delete From sqlite_sequence;");
  return owner.ExecSQLList(items);
}

bool TSqliteDataBase::Compact(TDataBase& owner) noexcept {
  try {
    // VACUUM refuses to run inside a transaction or beside a running statement; a reopened
    // connection starts with neither.
    owner.Disconnect();
    owner.Connect();
    const bool wal = JournalMode() == "wal";
    // Leaving WAL folds the log into the main file and needs the file to itself, so another open
    // connection can make this step fail.
    if (wal) SetJournalMode(false);
    Execute("VACUUM;", {});
    if (wal) SetJournalMode(true);
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

bool TSqliteDataBase::BackupTo(TDataBase& owner, const std::string& destination) noexcept {
  try {
    owner.Disconnect();
    owner.Connect();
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
void TSqliteDataBase::OnlineBackup(const std::string& destination) {
  sqlite3* src = RequireOpen();
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(destination.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  try {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed;
    // without one, the message comes from the code alone.
    if (rc != SQLITE_OK) throw ESqliteException(dst ? sqlite3_errmsg(dst) : sqlite3_errstr(rc), rc);
    if (!passphrase_.empty()) {
      rc = sqlite3_key(dst, passphrase_.data(), static_cast<int>(passphrase_.size()));
      if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), rc);
    }
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) throw ESqliteException(sqlite3_errmsg(dst), sqlite3_errcode(dst));
    do {
      // SQLITE_OK means pages remain. A source of 1000 pages takes 20 steps with 19 pauses, about
      // a second of sleep in all, and the pauses let other connections at the source.
      rc = sqlite3_backup_step(backup, 50);
      if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Finishing reports a step's hard error again, so overwriting rc loses nothing, and a
    // completed copy turns from SQLITE_DONE into SQLITE_OK.
    rc = sqlite3_backup_finish(backup);
    if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), rc);
  } catch (...) {
    CloseConnection(dst);
    throw;
  }
  CloseConnection(dst);
}

void TSqliteDataBase::SnapshotTo(const std::string& destination) const {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  // The handle is stored in the caller's variable before anything can raise, so the catch block
  // below can close it. The key is set before the first read of the file.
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
    // One read transaction held across the steps: the copy is of one
    // moment, and no write of another connection makes it start over.
    Exec(src, "BEGIN; SELECT count(*) FROM sqlite_master;");
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) throw ESqliteException(sqlite3_errmsg(dst), sqlite3_errcode(dst));
    // In steps, so that work at low priority stops when its caller asks
    // (LowPriority.h).
    int rc = SQLITE_OK;
    // Only busy or locked steps count as tries, and progress does not reset them: 100 tries of 50
    // ms allow about 5 seconds of pauses over the whole copy.
    for (int tries = 0; tries < 100 && !LowPriorityCancelled();) {
      rc = sqlite3_backup_step(backup, 256);
      if (rc == SQLITE_OK) continue;
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      ++tries;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int finished = sqlite3_backup_finish(backup);
    Exec(src, "COMMIT;");
    // A cancellation noticed only after the last page still discards the result as abandoned.
    if (LowPriorityCancelled()) throw ESqliteException("the copy was abandoned", SQLITE_INTERRUPT);
    // Finishing returns SQLITE_OK even when the loop gave up on a busy file, so the last step's
    // own code must be SQLITE_DONE as well.
    if (rc != SQLITE_DONE) throw ESqliteException(sqlite3_errstr(rc), rc);
    if (finished != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(dst), finished);
    // The copied pages carry the source's WAL mark; switching the mode makes the copy a single
    // file that needs no log beside it. This has to wait until the backup is finished.
    Exec(dst, "PRAGMA journal_mode=DELETE;");
  } catch (...) {
    CloseConnection(src);
    CloseConnection(dst);
    throw;
  }
  CloseConnection(src);
  CloseConnection(dst);
}

TFileIntegrity TSqliteDataBase::CheckCopy(const std::string& fileName,
                                          std::string& detail) const noexcept {
  return CheckFileIntegrity(fileName, passphrase_, detail);
}

bool TSqliteDataBase::CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                                        std::string& reason, std::string_view shownName) noexcept {
  reason.clear();
  // Messages use shownName when one is given, so a file checked under a temporary path can be
  // reported by the name the user knows.
  const std::string shown(shownName.empty() ? std::string_view(fileName) : shownName);
  try {
    // Opening a plain file with a pass phrase rewrites it keyed, so this check can change the file
    // it is given.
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
  // The connection opened above ended with its try block, so the full read starts after that
  // handle is gone.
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
