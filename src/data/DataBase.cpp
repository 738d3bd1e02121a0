#include "DataBase.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "core/Log.h"
#include "core/Text.h"
#include "data/postgres/PgEngine.h"
#include "data/sqlite/Collation.h"
#include "data/sqlite/SqliteCodec.h"
#include "data/sqlite/StatementCache.h"

namespace quorin {

namespace {

constexpr const char* kClosed = "Cannot perform this operation on a closed database";

// Holds the connection's mutex for one statement's whole life, so the error
// message read after a failed step is that statement's even when other
// threads use the shared connection.
class TConnectionGuard {
 public:
  explicit TConnectionGuard(sqlite3* db) : m_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_); }
  ~TConnectionGuard() { sqlite3_mutex_leave(m_); }

 private:
  sqlite3_mutex* m_;
};

void Bind(sqlite3* db, sqlite3_stmt* stmt, const TSqlParams& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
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

// The write generation of each file this process has open, by path.
std::shared_ptr<std::atomic<uint64_t>> GenerationOf(const std::string& fileName) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::atomic<uint64_t>>> files;
  std::error_code ec;
  std::string key =
      IsDatabaseUrl(fileName) ? fileName : std::filesystem::weakly_canonical(fileName, ec).string();
  if (ec) key = fileName;
  std::lock_guard guard(mutex);
  std::erase_if(files, [](const auto& f) { return f.second.expired(); });
  auto& slot = files[key];
  auto generation = slot.lock();
  if (!generation) slot = generation = std::make_shared<std::atomic<uint64_t>>(0);
  return generation;
}

}  // namespace

TDataBase::TDataBase(std::string fileName, int busyTimeoutMs, std::string lockName,
                     std::string passphrase)
    : fileName_(std::move(fileName)),
      lockName_(std::move(lockName)),
      busyTimeoutMs_(busyTimeoutMs),
      passphrase_(std::move(passphrase)),
      statements_(std::make_unique<TStatementCache>()),
      generation_(GenerationOf(fileName_)) {
  if (IsDatabaseUrl(fileName_))
    pg_ = std::make_unique<TPgEngine>(fileName_, [generation = generation_] { ++*generation; });
  else
    Connect();
  if (!lockName_.empty()) lock_ = std::make_unique<std::recursive_mutex>();
}

TDataBase::~TDataBase() {
  lock_.reset();
  Disconnect();
  pg_.reset();
}

// ---- connection operations ----

void TDataBase::Connect() {
  if (db_) return;
  if (pg_) {
    depth_ = 0;
    return;
  }
  sqlite3* db = OpenDatabaseConnection(fileName_, busyTimeoutMs_, passphrase_);
  try {
    ExecRaw(db, "PRAGMA temp_store = MEMORY;");
    if (durable_) ExecRaw(db, "PRAGMA synchronous=FULL;");
    RegisterChineseCollations(db);
  } catch (...) {
    CloseConnection(db);
    throw;
  }
  db_ = db;
  depth_ = 0;
  committedChanges_ = 0;
  dataVersion_ = -1;
}

void TDataBase::Disconnect() noexcept {
  if (pg_) {
    ++undos_;
    return;
  }
  if (!db_) return;
  statements_->Clear();
  CloseConnection(db_);
  db_ = nullptr;
  // What caches saw belongs to this connection: a new one may see another
  // file (a restore) with counters that start afresh.
  ++undos_;
}

sqlite3* TDataBase::RequireOpen() const {
  if (!db_) throw ESqliteException(kClosed);
  return db_;
}

void TDataBase::Execute(std::string_view sql, const TSqlParams& params) {
  if (pg_) {
    pg_->Run(sql, params);
    if (depth_ == 0) generation_->fetch_add(1);
    return;
  }
  sqlite3* db = RequireOpen();
  TConnectionGuard guard(db);
  int rc = SQLITE_OK;
  TStatementUse st(statements_->Prepare(db, sql, rc));
  if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(db), rc);
  if (!st.Get()) throw ESqliteException("Could not prepare SQL statement");
  Bind(db, st.Get(), params);
  rc = sqlite3_step(st.Get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw ESqliteException(sqlite3_errmsg(db), rc);
  NoteCommitted(db);
}

void TDataBase::NoteCommitted(sqlite3* db) noexcept {
  if (!sqlite3_get_autocommit(db)) return;
  const int total = sqlite3_total_changes(db);
  if (total == committedChanges_) return;
  committedChanges_ = total;
  generation_->fetch_add(1);
}

void TDataBase::CheckOutsideWrites() noexcept {
  if (pg_) return;  // the engine's listener learns of them as they commit
  try {
    // The first look after connecting only learns where the count stands.
    const int64_t version = QueryInt64("PRAGMA data_version;");
    const int64_t before = dataVersion_.exchange(version);
    if (before != -1 && before != version) generation_->fetch_add(1);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

TSQLiteTable TDataBase::Query(std::string_view sql, const TSqlParams& params) {
  if (pg_) return pg_->Run(sql, params);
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
  NoteCommitted(db);
  return table;
}

std::string TDataBase::QueryString(std::string_view sql, const TSqlParams& params) {
  TSQLiteTable t = Query(sql, params);
  return t.Eof() ? std::string() : t.FieldAsString(0);
}

int64_t TDataBase::QueryInt64(std::string_view sql, const TSqlParams& params) {
  TSQLiteTable t = Query(sql, params);
  return t.Eof() ? 0 : t.FieldAsInteger(0);
}

int64_t TDataBase::LastInsertRowID() {
  if (pg_) return QueryInt64("select lastval()");
  return sqlite3_last_insert_rowid(RequireOpen());
}

int64_t TDataBase::Changes() {
  if (pg_) return pg_->Changes();
  return sqlite3_changes(RequireOpen());
}

uint64_t TDataBase::ChangeCount() const {
  if (pg_) return pg_->WriteCount();
  return db_ ? static_cast<uint64_t>(sqlite3_total_changes(db_)) : 0;
}

void TDataBase::ExecuteNative(const std::vector<std::string>& statements) {
  if (!pg_) throw ESqliteException("Not a PostgreSQL database");
  pg_->RunNative(statements);
  generation_->fetch_add(1);
}

void TDataBase::BeginTransaction(std::string_view kind) {
  if (depth_ == 0) {
    if (pg_)
      pg_->Begin();  // one writer at a time, whatever the kind
    else
      Execute("BEGIN " + std::string(kind) + " TRANSACTION;");
  }
  ++depth_;
}

void TDataBase::Commit() {
  if (depth_ <= 0) return;
  if (depth_ == 1) {
    if (pg_) {
      depth_ = 0;  // a failed COMMIT has ended the transaction too
      pg_->Commit();
      generation_->fetch_add(1);
      return;
    }
    Execute("COMMIT TRANSACTION;");
  }
  --depth_;
}

void TDataBase::Rollback() {
  if (depth_ <= 0) return;
  if (depth_ > 1) {
    --depth_;
    return;
  }
  // The outermost level ends whether or not ROLLBACK succeeds: a failed one
  // must not leave the count at 1, or no later transaction would BEGIN.
  depth_ = 0;
  ++undos_;
  if (pg_)
    pg_->Rollback();
  else
    Execute("ROLLBACK TRANSACTION;");
}

namespace {

std::string SavepointStatement(std::string_view verb, std::string_view name) {
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!valid) throw ESqliteException("Invalid savepoint name");
  return std::string(verb) + std::string(name) + ";";
}

}  // namespace

void TDataBase::Savepoint(std::string_view name) {
  Execute(SavepointStatement("SAVEPOINT ", name));
}

void TDataBase::ReleaseSavepoint(std::string_view name) {
  Execute(SavepointStatement("RELEASE ", name));
}

void TDataBase::RollbackToSavepoint(std::string_view name) {
  const std::string sql = SavepointStatement("ROLLBACK TO ", name);
  ++undos_;
  Execute(sql);
}

size_t TDataBase::CachedStatementCount() const {
  if (!db_) return 0;  // also on PostgreSQL: the server keeps them
  TConnectionGuard guard(db_);
  return statements_->Size();
}

void TDataBase::RollbackLogged(const std::exception& error) noexcept {
  Log(error.what());
  try {
    Rollback();
  } catch (const std::exception& r) {
    Log(r.what());
  }
}

bool TDataBase::RunTransaction(const std::function<void()>& steps) noexcept {
  TDBLockGuard lock(*this);
  try {
    BeginTransaction("IMMEDIATE");
    steps();
    Commit();
    return true;
  } catch (const std::exception& e) {
    RollbackLogged(e);
    return false;
  }
}

void TDataBase::Lock() {
  if (lock_) lock_->lock();
}

void TDataBase::Unlock() {
  if (lock_) lock_->unlock();
}

std::string TDataBase::JournalMode() {
  if (pg_) return "";
  return QueryString("PRAGMA journal_mode;");
}

void TDataBase::SetJournalMode(bool wal) {
  if (pg_) return;
  Execute(wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;");
}

void TDataBase::SetDurableCommits(bool durable) {
  durable_ = durable;
  if (db_ && !pg_) Execute(durable ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
}

// ---- logging operations ----

bool TDataBase::ExecSQL(std::string_view sql, const TSqlParams& params) noexcept {
  return ExecSQLList({std::string(sql)}, &params);
}

bool TDataBase::ExecSQLList(const std::vector<std::string>& items) noexcept {
  return ExecSQLList(items, nullptr);
}

bool TDataBase::ExecSQLList(const std::vector<std::string>& items,
                            const TSqlParams* params) noexcept {
  TDBLockGuard guard(*this);
  try {
    BeginTransaction("DEFERRED");
    for (const auto& item : items) {
      if (params) {
        Execute(item, *params);  // ExecSQL: one statement, run even when blank
      } else if (std::string s = Trim(item); !s.empty()) {
        Execute(s);
      }
    }
    Commit();
    return true;
  } catch (const std::exception& e) {
    RollbackLogged(e);
    return false;
  }
}

std::unique_ptr<TSQLiteTable> TDataBase::GetTable(std::string_view sql,
                                                  const TSqlParams& params) noexcept {
  try {
    return std::make_unique<TSQLiteTable>(Query(sql, params));
  } catch (const std::exception& e) {
    Log(e.what());
    return nullptr;
  }
}

std::string TDataBase::GetString(std::string_view sql, const TSqlParams& params) noexcept {
  try {
    return QueryString(sql, params);
  } catch (const std::exception& e) {
    Log(e.what());
    return {};
  }
}

int64_t TDataBase::GetInt64(std::string_view sql, const TSqlParams& params) noexcept {
  try {
    return QueryInt64(sql, params);
  } catch (const std::exception& e) {
    Log(e.what());
    return 0;
  }
}

std::string LikeContainsWithWildcards(const std::string& text) {
  return "%" + ReplaceAll(text, "\\", "\\\\") + "%";
}

std::string LikeContains(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace quorin
