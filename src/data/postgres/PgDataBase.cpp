/*
 * Carries out the database operations on a PostgreSQL server by handing statements to a TPgEngine,
 * and keeps the counters that tell caches when data has changed. A write outside a transaction
 * moves the counters at once; inside one they wait for Commit, so a rollback announces nothing.
 * Transactions begun with BeginKeyed move only the shared generation and leave tables_ alone.
 * Operations on database files have no counterpart here, and fail with a message that points to
 * the server's tools.
 */
#include "PgDataBase.h"

#include <algorithm>

#include "PgEngine.h"
#include "core/Log.h"
#include "core/Text.h"
#include "data/DataBase.h"

namespace quorin {

namespace {

// What the file operations say on a PostgreSQL database.
constexpr const char* kServerTools =
    "The vote database is on a PostgreSQL server: back it up and restore it with the "
    "server's own tools (pg_dump, pg_restore, or a standby)";

}  // namespace

// The engine calls this back for changes it learns of by itself. They move the same counters as a
// local commit, and outside_ as well; a change to ballots only leaves tables_ as it was.
TPgDataBase::TPgDataBase(const std::string& url, std::shared_ptr<std::atomic<uint64_t>> generation)
    : generation_(std::move(generation)),
      engine_(std::make_unique<TPgEngine>(url, [this](bool ballotsOnly) {
        ++outside_;
        if (!ballotsOnly) ++tables_;
        ++*generation_;
      })) {}

// Defined here, where PgEngine.h has made TPgEngine a complete type, as deleting the engine
// requires.
TPgDataBase::~TPgDataBase() = default;

void TPgDataBase::Execute(std::string_view sql, const TSqlParams& params) {
  engine_->Run(sql, params);
  // Outside a transaction the statement takes effect by itself, so it is announced here; otherwise
  // Commit does it.
  if (!inTransaction_) {
    ++tables_;
    generation_->fetch_add(1);
  }
}

TSQLiteTable TPgDataBase::Query(std::string_view sql, const TSqlParams& params) {
  return engine_->Run(sql, params);
}

int64_t TPgDataBase::LastInsertRowID() {
  // lastval() is the latest sequence value drawn in this session, so this must follow the insert
  // before anything else draws one. The server raises an error if the session has drawn none yet.
  const TSQLiteTable t = Query("select lastval()", {});
  return t.Eof() ? 0 : t.FieldAsInteger(0);
}

int64_t TPgDataBase::Changes() {
  return engine_->Changes();
}

uint64_t TPgDataBase::ChangeCount() const {
  return engine_->WriteCount();
}

// Moves both counters without looking at inTransaction_, so caches are told at once.
void TPgDataBase::ExecuteNative(const std::vector<std::string>& statements) {
  engine_->RunNative(statements);
  ++tables_;
  generation_->fetch_add(1);
}

void TPgDataBase::Begin(std::string_view) {
  engine_->Begin();
  inTransaction_ = true;
  keyed_ = false;
}

void TPgDataBase::BeginKeyed() {
  engine_->Begin(TPgEngine::TLock::Keyed);
  inTransaction_ = true;
  keyed_ = true;  // ballots: their commit leaves the other tables as they were
}

// Touches no counter: writes sent this way are announced by the Commit that ends the transaction.
std::vector<TSQLiteTable> TPgDataBase::RunBatch(const std::vector<TSqlStatement>& statements,
                                                std::vector<int64_t> lockKeys) {
  return engine_->RunBatch(statements, std::move(lockKeys));
}

void TPgDataBase::QueueWrites(const std::vector<TSqlStatement>& statements) {
  engine_->QueueWrites(statements);
}

void TPgDataBase::Commit() {
  inTransaction_ = false;  // a failed COMMIT has ended the transaction too
  engine_->Commit();
  // Reached only when the engine's commit did not throw, so a failed one moves no counter.
  if (!keyed_) ++tables_;
  generation_->fetch_add(1);
}

void TPgDataBase::Rollback() {
  inTransaction_ = false;
  engine_->Rollback();
}

bool TPgDataBase::ClearTablesBut(TDataBase& owner, const std::vector<std::string>& kept) noexcept {
  auto tables = owner.GetTable(
      "select table_name from information_schema.tables where table_schema=current_schema() "
      "and table_type='BASE TABLE'");
  // Finding no tables at all counts as a failure, not as a database already cleared.
  if (!tables || tables->RowCount() == 0) return false;
  std::string list;
  for (; !tables->Eof(); tables->Next()) {
    const std::string name = tables->FieldAsString(0);
    // Letter case is ignored because PostgreSQL folds unquoted names to lower case, so "User" in
    // `kept` must match a table listed as "user".
    const bool keep = std::any_of(kept.begin(), kept.end(),
                                  [&](const std::string& k) { return EqualsNoCase(k, name); });
    if (!keep) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  }
  try {
    // One statement names all the tables, since PostgreSQL refuses to truncate a table that
    // another one outside the list refers to by foreign key. A kept table with such a reference
    // makes it fail, and the result is false. Identity columns start again from their first value.
    if (!list.empty()) owner.ExecuteNative({"truncate table " + list + " restart identity"});
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

bool TPgDataBase::Compact(TDataBase&) noexcept {
  try {
    // PostgreSQL does not allow vacuum inside a transaction block, so it cannot go through a
    // normal transaction.
    engine_->RunOutside("vacuum");
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    return false;
  }
}

bool TPgDataBase::BackupTo(TDataBase&, const std::string&) noexcept {
  Log(kServerTools);
  return false;
}

void TPgDataBase::SnapshotTo(const std::string&) const {
  throw ESqliteException(kServerTools);
}

TFileIntegrity TPgDataBase::CheckCopy(const std::string&, std::string& detail) const noexcept {
  // The explanation goes to the caller through `detail` and is not logged, unlike in BackupTo.
  detail = kServerTools;
  return TFileIntegrity::Unreadable;
}

bool TPgDataBase::CheckDatabaseFile(const std::string&, std::string_view, std::string& reason,
                                    std::string_view) noexcept {
  reason = kServerTools;
  return false;
}

}  // namespace quorin
