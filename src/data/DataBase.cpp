/*
 * Passes database operations on to an engine picked from the location when the handle opens, and
 * adds what both engines share: the count of nested transactions, the undo count, the write
 * generation and the optional lock. The logging operations wrap the raising ones, turning an
 * exception into a log line and an empty result. ExecSQLList and RunTransaction hold the lock from
 * begin to commit or rollback, because the threads using a handle share one connection and one
 * count.
 */
#include "DataBase.h"

#include <map>

#include "core/Log.h"
#include "core/Text.h"
#include "postgres/PgDataBase.h"
#include "sqlite/SqliteDatabase.h"

namespace quorin {

namespace {

// The write generation of each file this process has open, by path.
std::shared_ptr<std::atomic<uint64_t>> GenerationOf(const std::string& fileName) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::atomic<uint64_t>>> files;
  std::error_code ec;
  // Different spellings of one existing file, such as "Database/Misc.db" and "./Database/Misc.db",
  // must reach the same counter, so the path is made canonical. A server location is no path and
  // is used as it stands.
  std::string key =
      IsDatabaseUrl(fileName) ? fileName : std::filesystem::weakly_canonical(fileName, ec).string();
  if (ec) key = fileName;
  std::lock_guard guard(mutex);
  std::erase_if(files, [](const auto& f) { return f.second.expired(); });
  auto& slot = files[key];
  auto generation = slot.lock();
  // The map holds only weak pointers, so a counter lives as long as a handle keeps it. A new slot
  // and an expired one both lock to null. The shared pointer is stored in `generation` first;
  // assigned to the slot alone, the counter would be gone at once.
  if (!generation) slot = generation = std::make_shared<std::atomic<uint64_t>>(0);
  return generation;
}

}  // namespace

// generation_ must be set before the engine is made, since the engine is given the same counter.
TDataBase::TDataBase(std::string fileName, int busyTimeoutMs, std::string lockName,
                     std::string passphrase)
    : fileName_(std::move(fileName)), generation_(GenerationOf(fileName_)) {
  if (IsDatabaseUrl(fileName_))
    engine_ = std::make_unique<TPgDataBase>(fileName_, generation_);
  else
    engine_ = std::make_unique<TSqliteDataBase>(fileName_, busyTimeoutMs, std::move(passphrase),
                                                generation_);
  Connect();
  // Only whether lockName is empty counts here. The mutex is recursive because steps run by
  // RunTransaction may call ExecSQL, which locks again on the same thread.
  if (!lockName.empty()) lock_ = std::make_unique<std::recursive_mutex>();
}

TDataBase::TDataBase(std::string fileName, std::unique_ptr<TDataEngine> engine)
    : fileName_(std::move(fileName)),
      generation_(GenerationOf(fileName_)),
      engine_(std::move(engine)) {
  Connect();
}

TDataBase::~TDataBase() {
  lock_.reset();
  Disconnect();
  engine_.reset();
}

// ---- connection operations ----

void TDataBase::Connect() {
  // The count restarts only when the engine's Connect returns true; otherwise the levels already
  // open stay counted.
  if (engine_->Connect()) depth_ = 0;
}

void TDataBase::Disconnect() noexcept {
  // What caches saw belongs to the old connection.
  if (engine_->Disconnect()) ++undos_;
}

void TDataBase::Execute(std::string_view sql, const TSqlParams& params) {
  engine_->Execute(sql, params);
}

void TDataBase::CheckOutsideWrites() noexcept {
  engine_->CheckOutsideWrites();
}

TSQLiteTable TDataBase::Query(std::string_view sql, const TSqlParams& params) {
  return engine_->Query(sql, params);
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
  return engine_->LastInsertRowID();
}

int64_t TDataBase::Changes() {
  return engine_->Changes();
}

uint64_t TDataBase::ChangeCount() const {
  return engine_->ChangeCount();
}

void TDataBase::ExecuteNative(const std::vector<std::string>& statements) {
  engine_->ExecuteNative(statements);
}

// The count rises after the engine's Begin, so a Begin that raises leaves it at 0 and the rollback
// that follows does nothing. An inner level's kind is ignored: ExecSQL's DEFERRED inside an
// IMMEDIATE transaction just joins it.
void TDataBase::BeginTransaction(std::string_view kind) {
  if (depth_ == 0) engine_->Begin(kind);
  ++depth_;
}

void TDataBase::BeginKeyedTransaction() {
  if (depth_ == 0) engine_->BeginKeyed();
  ++depth_;
}

std::vector<TSQLiteTable> TDataBase::RunBatch(const std::vector<TSqlStatement>& statements,
                                              std::vector<int64_t> lockKeys) {
  return engine_->RunBatch(statements, std::move(lockKeys));
}

void TDataBase::QueueWrites(const std::vector<TSqlStatement>& statements) {
  engine_->QueueWrites(statements);
}

void TDataBase::Commit() {
  if (depth_ <= 0) return;
  if (depth_ == 1) {
    // Where a failed commit already ends the transaction, the count is cleared first, so that
    // after an exception Rollback finds 0 and sends nothing. Otherwise the count stays at 1 for
    // the caller to roll back.
    if (engine_->FailedCommitEnds()) {
      depth_ = 0;
      engine_->Commit();
      return;
    }
    engine_->Commit();  // a failure leaves the transaction to be rolled back
  }
  --depth_;
}

void TDataBase::Rollback() {
  if (depth_ <= 0) return;
  // An inner rollback undoes nothing by itself; the rows go only when the outermost level rolls
  // back.
  if (depth_ > 1) {
    --depth_;
    return;
  }
  // The outermost level ends whether or not ROLLBACK succeeds: a failed one
  // must not leave the count at 1, or no later transaction would BEGIN.
  depth_ = 0;
  // Counted before the engine is asked, so caches stamped with it go stale even when the rollback
  // raises.
  ++undos_;
  engine_->Rollback();
}

namespace {

// A savepoint name cannot be a bound parameter and goes into the SQL text, so anything but ASCII
// letters, digits and '_' is refused. The verb brings its own space: "RELEASE " with "step_1"
// gives "RELEASE step_1;".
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
  // Built first, so an invalid name raises before the undo count moves.
  const std::string sql = SavepointStatement("ROLLBACK TO ", name);
  ++undos_;
  Execute(sql);
}

size_t TDataBase::CachedStatementCount() const {
  return engine_->CachedStatementCount();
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
  // Declared outside the try, so the lock is still held while the catch block rolls back.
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
  return engine_->JournalMode();
}

void TDataBase::SetJournalMode(bool wal) {
  engine_->SetJournalMode(wal);
}

void TDataBase::SetDurableCommits(bool durable) {
  engine_->SetDurableCommits(durable);
}

// ---- logging operations ----

bool TDataBase::ExecSQL(std::string_view sql, const TSqlParams& params) noexcept {
  // The address is never null, even for empty parameters, and that is how the shared version knows
  // to run the statement as given.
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

// "" can mean no row, NULL, an empty value or an error; a caller that must tell an error apart
// uses QueryString.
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

// The text "5%_a" becomes "%5\%\_a%". Going byte by byte does not harm UTF-8, whose multi-byte
// characters contain no byte below 0x80.
std::string LikeContains(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// ---- file maintenance ----

bool TDataBase::ClearTablesBut(const std::vector<std::string>& kept) noexcept {
  // The lock and the transaction count belong to the handle, so the engine is given the handle
  // too; Compact and BackupTo do the same.
  return engine_->ClearTablesBut(*this, kept);
}

bool TDataBase::Compact() noexcept {
  return engine_->Compact(*this);
}

bool TDataBase::BackupTo(const std::string& destination) noexcept {
  return engine_->BackupTo(*this, destination);
}

void TDataBase::SnapshotTo(const std::string& destination) const {
  engine_->SnapshotTo(destination);
}

TFileIntegrity TDataBase::CheckCopy(const std::string& fileName,
                                    std::string& detail) const noexcept {
  return engine_->CheckCopy(fileName, detail);
}

bool TDataBase::CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                                  std::string& reason, std::string_view shownName) noexcept {
  return engine_->CheckDatabaseFile(fileName, expectedName, reason, shownName);
}

}  // namespace quorin
