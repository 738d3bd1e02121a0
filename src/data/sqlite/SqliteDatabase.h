// TSqliteDataBase: the SQLite engine of TDataBase (DataEngine.h). One
// connection to one SQLite database file, shared by the console thread and
// the host's handler threads (SQLite's serialized mode serialises the
// calls). Statements are prepared once per connection and reused
// (StatementCache.h).
//
// Keyed files: with a pass phrase the connection is keyed (SQLCipher); a
// plain file is turned into a keyed one in place the first time it is opened
// with a pass phrase. The pass phrase is never logged or put in a message.
//
// The write generation it is given moves after every change committed to
// the file through this connection (also one outside a transaction), and
// when CheckOutsideWrites sees another program's commit.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "data/DataEngine.h"

namespace quorin {

class TStatementCache;

class TSqliteDataBase : public TDataEngine {
 public:
  // Does not connect yet (TDataBase calls Connect).
  TSqliteDataBase(std::string fileName, int busyTimeoutMs, std::string passphrase,
                  std::shared_ptr<std::atomic<uint64_t>> generation);
  ~TSqliteDataBase() override;

  bool Connect() override;
  bool Disconnect() noexcept override;
  bool Connected() const override { return db_ != nullptr; }
  bool SharedByServers() const override { return false; }
  std::unique_ptr<TDataEngine> Another() const override;

  void Execute(std::string_view sql, const TSqlParams& params) override;
  TSQLiteTable Query(std::string_view sql, const TSqlParams& params) override;
  int64_t LastInsertRowID() override;
  int64_t Changes() override;
  uint64_t ChangeCount() const override;
  void ExecuteNative(const std::vector<std::string>& statements) override;

  void Begin(std::string_view kind) override;
  void BeginKeyed() override { Begin("IMMEDIATE"); }
  std::vector<TSQLiteTable> RunBatch(const std::vector<TSqlStatement>& statements,
                                     std::vector<int64_t> lockKeys) override;
  void QueueWrites(const std::vector<TSqlStatement>& statements) override {
    RunBatch(statements, {});
  }
  void Commit() override;
  bool FailedCommitEnds() const override { return false; }
  void Rollback() override;

  void CheckOutsideWrites() noexcept override;
  uint64_t OutsideWriteCount() const override { return outside_.load(); }
  uint64_t TablesGeneration() const override { return generation_->load(); }
  std::string JournalMode() override;
  void SetJournalMode(bool wal) override;
  void SetDurableCommits(bool durable) override;
  size_t CachedStatementCount() const override;
  sqlite3* Handle() const override { return db_; }

  bool ClearTablesBut(TDataBase& owner, const std::vector<std::string>& kept) noexcept override;
  bool Compact(TDataBase& owner) noexcept override;
  bool BackupTo(TDataBase& owner, const std::string& destination) noexcept override;
  void SnapshotTo(const std::string& destination) const override;
  TFileIntegrity CheckCopy(const std::string& fileName,
                           std::string& detail) const noexcept override;
  bool CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                         std::string& reason, std::string_view shownName) noexcept override;

 private:
  sqlite3* RequireOpen() const;
  // Copies the database page by page into `destination` (BackupTo).
  void OnlineBackup(const std::string& destination);
  // After a statement (under the connection's mutex): outside a transaction,
  // rows it or the transaction it ended changed are in the file now.
  void NoteCommitted(sqlite3* db) noexcept;

  const std::string fileName_;
  const int busyTimeoutMs_;
  const std::string passphrase_;
  std::shared_ptr<std::atomic<uint64_t>> generation_;  // shared by the file's handles
  sqlite3* db_ = nullptr;
  std::unique_ptr<TStatementCache> statements_;  // used under the connection's mutex
  bool durable_ = false;
  int committedChanges_ = 0;              // under the connection's mutex
  std::atomic<int64_t> dataVersion_{-1};  // -1: not looked at on this connection
  std::atomic<uint64_t> outside_{0};      // other programs' writes noticed
};

}  // namespace quorin
