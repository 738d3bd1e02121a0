// TDataEngine: what one database engine does for TDataBase, the handle the
// typed operations use. Two engines implement it: TSqliteDataBase, a keyed
// SQLite file (sqlite/), and TPgDataBase, the same tables on a PostgreSQL
// server (postgres/). What is the same for both stays in TDataBase: the
// transaction depth, the undo count, the handle's lock and the logging
// operations. An engine runs statements and the outermost transaction,
// moves the write generation it is given when its commits reach the
// database, and does its own file maintenance.
//
// Errors raise ESqliteException unless a method says otherwise. Threads:
// as TDataBase (the engine is only reached through it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "SqliteError.h"
#include "SqliteTable.h"

struct sqlite3;

namespace quorin {

class TDataBase;

// What a look at a database file found; see CheckFileIntegrity.
enum class TFileIntegrity { Sound, Plain, Missing, Unreadable, Damaged };

// A value bound to a statement's parameter (?1, ?2, … in order).
using TSqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using TSqlParams = std::vector<TSqlValue>;
// One statement of the layer's dialect with its values, for RunBatch.
struct TSqlStatement {
  std::string_view Sql;
  TSqlParams Params;
};

class TDataEngine {
 public:
  virtual ~TDataEngine() = default;

  // ---- the connection ----
  // Opens it when it is closed. True when a new connection was opened (the
  // handle then counts its transactions afresh).
  virtual bool Connect() = 0;
  // Closes it. True when what readers saw through it is gone (the handle
  // counts that as an undo).
  virtual bool Disconnect() noexcept = 0;
  virtual bool Connected() const = 0;
  // Whether other servers may use the same database at once.
  virtual bool SharedByServers() const = 0;
  // A new engine on the same database with the same key and settings, not
  // connected yet, whose reads see committed rows only beside this one's
  // transactions; none where this engine's reads already do (a server).
  virtual std::unique_ptr<TDataEngine> Another() const { return nullptr; }

  // ---- statements (the layer's SQLite dialect) ----
  virtual void Execute(std::string_view sql, const TSqlParams& params) = 0;
  virtual TSQLiteTable Query(std::string_view sql, const TSqlParams& params) = 0;
  virtual int64_t LastInsertRowID() = 0;
  virtual int64_t Changes() = 0;
  virtual uint64_t ChangeCount() const = 0;
  // Statements of a server's own dialect in one transaction; a file
  // engine refuses.
  virtual void ExecuteNative(const std::vector<std::string>& statements) = 0;

  // ---- the outermost transaction ----
  virtual void Begin(std::string_view kind) = 0;
  // A transaction whose conflicts with others of its kind are settled by
  // the keys RunBatch locks (ballots): on a file, an IMMEDIATE one (its one
  // writer keeps every transaction apart); on a server, keyed transactions
  // run beside each other and wait only for those of the other kind.
  virtual void BeginKeyed() = 0;
  // The statements in order, in the calling thread's transaction, and each
  // one's rows. On a server they go out together after the locks on
  // `lockKeys` (one round trip); the locks hold until the transaction ends,
  // so another keyed transaction locking one of them waits, and are taken in
  // sorted order, so two keyed transactions never wait for each other. A
  // file takes no locks. A failed statement raises; the transaction must
  // then be rolled back.
  virtual std::vector<TSQLiteTable> RunBatch(const std::vector<TSqlStatement>& statements,
                                             std::vector<int64_t> lockKeys) = 0;
  // Write statements of the calling thread's transaction. A server gets
  // them with the transaction's next round trip (a statement, a batch or the
  // commit), where a failure raises; a file runs them at once.
  virtual void QueueWrites(const std::vector<TSqlStatement>& statements) = 0;
  virtual void Commit() = 0;
  // Whether a COMMIT that failed has ended the transaction (a server's),
  // rather than left it open to be rolled back (a file's).
  virtual bool FailedCommitEnds() const = 0;
  virtual void Rollback() = 0;

  // ---- what the handle passes on ----
  virtual void CheckOutsideWrites() noexcept = 0;
  // How many times a write by another program or server was noticed.
  virtual uint64_t OutsideWriteCount() const = 0;
  // A server's count of commits that wrote other tables than the ballots'
  // (votes and guest claims), by any server; a file's write generation.
  virtual uint64_t TablesGeneration() const = 0;
  virtual std::string JournalMode() = 0;
  virtual void SetJournalMode(bool wal) = 0;
  virtual void SetDurableCommits(bool durable) = 0;
  virtual size_t CachedStatementCount() const = 0;
  virtual sqlite3* Handle() const = 0;

  // ---- file maintenance (TDataBase's, which see); they never raise except
  // SnapshotTo, and may reconnect through `owner` ----
  virtual bool ClearTablesBut(TDataBase& owner, const std::vector<std::string>& kept) noexcept = 0;
  virtual bool Compact(TDataBase& owner) noexcept = 0;
  virtual bool BackupTo(TDataBase& owner, const std::string& destination) noexcept = 0;
  virtual void SnapshotTo(const std::string& destination) const = 0;
  virtual TFileIntegrity CheckCopy(const std::string& fileName,
                                   std::string& detail) const noexcept = 0;
  virtual bool CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                                 std::string& reason, std::string_view shownName) noexcept = 0;
};

}  // namespace quorin
