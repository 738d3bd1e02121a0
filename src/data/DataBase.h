// TDataBase: the handle the typed operations use on one database: a keyed
// SQLite file (the SQLite engine, sqlite/SqliteDatabase.h) or, when the
// location is a PostgreSQL connection URI or libpq key=value list, the same
// tables on that server (the PostgreSQL engine, postgres/PgDataBase.h,
// which says how it differs: no file operations, the server's durability).
// The handle owns its engine (DataEngine.h); every operation below behaves
// as stated on both. One handle's connection is shared by the console
// thread and the host's handler threads.
//
// Two families of operations:
//  - logging operations (ExecSQL, ExecSQLList, GetTable, GetString, GetInt64
//    and the file maintenance operations): never raise; they write the
//    error's message to the program log and return none / "" / 0 / false;
//  - connection operations (Connect ... SetJournalMode): raise
//    ESqliteException.
//
// Values typed by a user or sent by a browser go into statements only as
// bound parameters (TSqlParams, bound to ?1, ?2, ... in order).
//
// Transactions are counted per handle: only the outermost Begin/Commit
// (or Rollback) reaches the engine. Every sequence that opens a transaction
// on a handle with a lock runs under Lock()/Unlock(); ExecSQL and
// ExecSQLList take the lock themselves. Plain reads take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DataEngine.h"
#include "SqliteError.h"
#include "SqliteTable.h"

struct sqlite3;

namespace quorin {

class TDataBase {
 public:
  // Open: creates the connection and connects (a missing file is created).
  // lockName empty: the handle has no lock. Raises what Connect raises.
  TDataBase(std::string fileName, int busyTimeoutMs, std::string lockName, std::string passphrase);
  virtual ~TDataBase();
  TDataBase(const TDataBase&) = delete;
  TDataBase& operator=(const TDataBase&) = delete;

  // ---- logging operations: never raise ----

  // Runs one statement in its own (possibly nested) transaction under the
  // lock; true when it ran and was committed.
  bool ExecSQL(std::string_view sql, const TSqlParams& params = {}) noexcept;
  // Runs the items (blank ones skipped) in one transaction under the lock;
  // on any error everything is rolled back and false returned.
  bool ExecSQLList(const std::vector<std::string>& items) noexcept;
  // The whole result, or null on error.
  std::unique_ptr<TSQLiteTable> GetTable(std::string_view sql,
                                         const TSqlParams& params = {}) noexcept;
  // First column of the first row; "" / 0 when there is no row, for NULL
  // and on error.
  std::string GetString(std::string_view sql, const TSqlParams& params = {}) noexcept;
  int64_t GetInt64(std::string_view sql, const TSqlParams& params = {}) noexcept;

  // File maintenance (console thread only, service stopped).
  // Empties every table but DBVersion and resets the autoincrement counters.
  virtual bool ClearTables() noexcept { return ClearTablesBut({"DBVersion"}); }
  // Reconnects and vacuums; keeps the WAL journal mode.
  bool Compact() noexcept;
  // Reconnects and copies the database online into `destination` (which the
  // caller has deleted), keyed with this handle's pass phrase.
  bool BackupTo(const std::string& destination) noexcept;
  // Copies the database as committed at one moment into `destination` (a
  // new or empty file), through a connection of its own and one step of
  // SQLite's online backup: it reads one snapshot of the file, so in WAL
  // mode ballots go on meanwhile, and everything committed before it began
  // is in the copy. This handle's connection is not touched (any thread,
  // the site serving). The copy is keyed like the source and in rollback
  // journal mode: one file that stands alone. Raises ESqliteException.
  void SnapshotTo(const std::string& destination) const;
  // CheckFileIntegrity of another file with this handle's pass phrase (a
  // copy of this database): Sound, or Plain for an unkeyed handle's copy.
  TFileIntegrity CheckCopy(const std::string& fileName, std::string& detail) const noexcept;
  // True when `fileName` opens with this handle's pass phrase, its newest
  // DBVersion row is named `expectedName` and the whole file passes SQLite's
  // integrity check (CheckFileIntegrity). Otherwise false, with the message
  // for the administrator in `reason` (the caller shows it); an error that
  // kept the file from being read is logged too. Uses a connection of its own.
  // shownName: the path the message names (the administrator's file when
  // `fileName` is a copy of it); fileName when empty. A plain file is keyed
  // in place by the check, so check a copy of a file that is not yours.
  bool CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                         std::string& reason, std::string_view shownName = {}) noexcept;

  // ---- connection operations: raise ESqliteException ----

  void Connect();
  void Disconnect() noexcept;
  bool Connected() const { return engine_->Connected(); }
  // Whether the tables are on a PostgreSQL server rather than in a file.
  bool IsPostgres() const { return engine_->SharedByServers(); }
  // Whether other servers may use the same database at once (then what one
  // server knows of its visitors must be kept in the database too).
  bool SharedByServers() const { return engine_->SharedByServers(); }
  // Rows changed by the last insert, update or delete.
  int64_t Changes();
  // A number that moves with every change made through this handle's
  // connection, also inside a transaction not yet committed (readers of the
  // shared SQLite connection see those rows). Caches stamp with it.
  uint64_t ChangeCount() const;
  // PostgreSQL only: statements of the server's own dialect in one
  // transaction (the engine's schema). Raises ESqliteException.
  void ExecuteNative(const std::vector<std::string>& statements);

  void Execute(std::string_view sql, const TSqlParams& params = {});
  TSQLiteTable Query(std::string_view sql, const TSqlParams& params = {});
  std::string QueryString(std::string_view sql, const TSqlParams& params = {});
  int64_t QueryInt64(std::string_view sql, const TSqlParams& params = {});
  int64_t LastInsertRowID();

  // kind: "DEFERRED", "IMMEDIATE" or "EXCLUSIVE".
  void BeginTransaction(std::string_view kind);
  // A keyed transaction (TDataEngine::BeginKeyed): ballots, which on a
  // server wait for each other only through RunBatch's lock keys.
  void BeginKeyedTransaction();
  // TDataEngine::RunBatch, inside a transaction of this handle.
  std::vector<TSQLiteTable> RunBatch(const std::vector<TSqlStatement>& statements,
                                     std::vector<int64_t> lockKeys = {});
  // TDataEngine::QueueWrites, inside a transaction of this handle.
  void QueueWrites(const std::vector<TSqlStatement>& statements);
  void Commit();
  void Rollback();
  // Savepoints inside a transaction. `name` is a fixed identifier of the
  // caller's (letters, digits, '_'; anything else raises). RollbackTo undoes
  // what was written since the savepoint (counted as an undo) and leaves it
  // open; Release ends it.
  void Savepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);
  void RollbackToSavepoint(std::string_view name);
  // Logs `error` (the failure that ends a transaction) and rolls back,
  // logging an error of the rollback too. Never raises.
  void RollbackLogged(const std::exception& error) noexcept;
  int TransactionDepth() const { return depth_.load(); }
  // Runs `steps` in one IMMEDIATE transaction under the lock. False when a
  // step raised: the error is logged and everything rolled back. Never
  // raises.
  bool RunTransaction(const std::function<void()>& steps) noexcept;

  // How many times changes were undone on this connection (a rollback that
  // reached SQLite, or RollbackToSavepoint), or the connection was closed (a
  // new one counts its changes afresh, and the file may have been replaced
  // meanwhile). Readers on
  // the shared connection may have seen the undone rows, so caches of what
  // they read are stamped with this too.
  uint64_t UndoCount() const { return undos_.load(); }

  // A number that moves after every change committed to the file through
  // any handle of this process (also a change made outside a transaction),
  // and after a change by another program once CheckOutsideWrites has seen
  // it. Caches of what the file holds are stamped with it. Reads no file and
  // takes no lock; any thread.
  uint64_t WriteGeneration() const { return generation_->load(); }
  // Looks at SQLite's data version (a read transaction) and moves the write
  // generation when another program has committed to the file since the
  // last look. Never raises (an error is logged).
  void CheckOutsideWrites() noexcept;
  // How many times the write generation moved for a write by another
  // program or server (a cache brought forward across a span in which this
  // moved may have missed rows). Any thread.
  uint64_t OutsideWriteCount() const { return engine_->OutsideWriteCount(); }
  // On a server, a number that moves with every commit, of any server,
  // that wrote other tables than the ballots' (JoinUser, QuorinGuestVote):
  // what caches of polls, users and templates are stamped with there
  // (its readers never see a transaction before its commit). On a file,
  // the write generation.
  uint64_t TablesGeneration() const { return engine_->TablesGeneration(); }

  // The handle's in-process re-entrant lock; no-ops without a lock name.
  void Lock();
  void Unlock();
  bool HasLock() const { return lock_ != nullptr; }

  std::string JournalMode();
  void SetJournalMode(bool wal);
  // Commits reach the disk before they return ("PRAGMA synchronous=FULL"),
  // also after a reconnect; the default is the faster NORMAL. With the WAL
  // journal only FULL makes a commit survive a power loss.
  void SetDurableCommits(bool durable);

  const std::string& FileName() const { return fileName_; }
  // How many prepared statements the connection keeps (a fixed set when no
  // caller writes values into its SQL text).
  size_t CachedStatementCount() const;
  // The raw connection, for callers that need SQLite's own interface (the
  // online backup, tracing in tests). Null while disconnected.
  sqlite3* Handle() const { return engine_->Handle(); }

 protected:
  // A handle over `engine` (connected here), without a lock.
  TDataBase(std::string fileName, std::unique_ptr<TDataEngine> engine);
  // Another engine on the same database (TDataEngine::Another), or none.
  std::unique_ptr<TDataEngine> AnotherEngine() const { return engine_->Another(); }
  // ClearTables keeping the tables named in `kept` as they are.
  bool ClearTablesBut(const std::vector<std::string>& kept) noexcept;

 private:
  // ExecSQL (params given: one statement, bound) and ExecSQLList (none).
  bool ExecSQLList(const std::vector<std::string>& items, const TSqlParams* params) noexcept;

  std::string fileName_;
  std::atomic<int> depth_{0};
  std::atomic<uint64_t> undos_{0};
  std::shared_ptr<std::atomic<uint64_t>> generation_;  // shared by the location's handles
  std::unique_ptr<std::recursive_mutex> lock_;
  std::unique_ptr<TDataEngine> engine_;
};

// RAII holder of a handle's lock.
class TDBLockGuard {
 public:
  explicit TDBLockGuard(TDataBase& db) : db_(db) { db_.Lock(); }
  ~TDBLockGuard() { db_.Unlock(); }
  TDBLockGuard(const TDBLockGuard&) = delete;
  TDBLockGuard& operator=(const TDBLockGuard&) = delete;

 private:
  TDataBase& db_;
};

// Whether a database location names a PostgreSQL server rather than a
// file: a URI ("postgresql://" or "postgres://") or libpq's list of
// "key=value" parameters ("host=db dbname=quorin").
bool IsDatabaseUrl(std::string_view location);
// Why a configured server location (Config.ini's DatabaseUrl) cannot be
// used, in Chinese for the administrator; "" when IsDatabaseUrl. The text
// never repeats the location (it may hold a password).
std::string DatabaseUrlProblem(std::string_view location);
// The location as it may be shown or logged: every password (a URI's user
// part, "password" and "sslpassword" in a URI's query or a key=value list)
// replaced by "***".
std::string ShownLocation(std::string_view location);

// `text` as a LIKE pattern (for "like ?1 escape '\\'") that matches it
// anywhere, with its "%", "_" and backslash taken literally.
std::string LikeContains(const std::string& text);
// The same with "%" and "_" in `text` kept as wildcards (the searches that
// promise them): only a backslash is taken literally, so that the pattern
// means the same to SQLite (no escape character by default) and PostgreSQL
// (a backslash by default) under "escape '\\'".
std::string LikeContainsWithWildcards(const std::string& text);

// Checks the file `fileName` without changing it: opens the existing file
// keyed with `passphrase` (empty: plain) and runs PRAGMA integrity_check
// (waiting up to 5 s for a writer). Sound: it opens and passes. Plain: it is
// an unkeyed database although a pass phrase was given (the next start keys
// it), and passes. Missing: no such file. Unreadable: it cannot be opened
// or read with that pass phrase (wrong pass phrase, not a database,
// permissions). Damaged: integrity_check found faults. `detail`: SQLite's
// message or integrity_check's first line, else empty. Never raises.
TFileIntegrity CheckFileIntegrity(const std::string& fileName, const std::string& passphrase,
                                  std::string& detail) noexcept;

// Why the file is not the program's database of that kind (expectedName
// "Quorin": the vote database, "Misc": the template store): a table the
// program reads is missing, or the newest DBVersion row names another
// kind; "" when it is one. Changes nothing (a plain file is read plain).
// For a file CheckFileIntegrity found Sound or Plain. Never raises.
std::string DatabaseKindProblem(const std::string& fileName, const std::string& passphrase,
                                std::string_view expectedName) noexcept;

}  // namespace quorin
