// TPgDataBase: the PostgreSQL engine of TDataBase (DataEngine.h): the vote
// database's tables on a server, reached through TPgEngine's connections
// (PgEngine.h) when the handle's location is a connection URI or libpq's
// key=value list. The differences a handle's caller sees: there is no file,
// so the file operations (BackupTo, SnapshotTo, CheckCopy,
// CheckDatabaseFile) fail with a message naming the server's own tools;
// Compact runs VACUUM; journal modes and durable commits are the server's
// (a commit is durable there); Handle() is null; a COMMIT that fails has
// ended the transaction. The write generation moves after each commit and
// each write outside a transaction here, and when the listener hears of
// another connection's commit.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "data/DataEngine.h"

namespace quorin {

class TPgEngine;

class TPgDataBase : public TDataEngine {
 public:
  // Connects (raises ESqliteException when the server cannot be reached).
  TPgDataBase(const std::string& url, std::shared_ptr<std::atomic<uint64_t>> generation);
  ~TPgDataBase() override;

  bool Connect() override { return true; }  // its connections reopen by themselves
  bool Disconnect() noexcept override { return true; }
  bool Connected() const override { return true; }
  bool SharedByServers() const override { return true; }

  void Execute(std::string_view sql, const TSqlParams& params) override;
  TSQLiteTable Query(std::string_view sql, const TSqlParams& params) override;
  int64_t LastInsertRowID() override;
  int64_t Changes() override;
  uint64_t ChangeCount() const override;
  void ExecuteNative(const std::vector<std::string>& statements) override;

  void Begin(std::string_view kind) override;  // one writer at a time, whatever the kind
  void BeginKeyed() override;
  std::vector<TSQLiteTable> RunBatch(const std::vector<TSqlStatement>& statements,
                                     std::vector<int64_t> lockKeys) override;
  void QueueWrites(const std::vector<TSqlStatement>& statements) override;
  void Commit() override;
  bool FailedCommitEnds() const override { return true; }
  void Rollback() override;

  void CheckOutsideWrites() noexcept override {}  // the listener learns of them as they commit
  uint64_t OutsideWriteCount() const override { return outside_.load(); }
  uint64_t TablesGeneration() const override { return tables_.load(); }
  std::string JournalMode() override { return ""; }
  void SetJournalMode(bool) override {}
  void SetDurableCommits(bool) override {}
  size_t CachedStatementCount() const override { return 0; }  // the server keeps them
  sqlite3* Handle() const override { return nullptr; }

  bool ClearTablesBut(TDataBase& owner, const std::vector<std::string>& kept) noexcept override;
  bool Compact(TDataBase& owner) noexcept override;
  bool BackupTo(TDataBase& owner, const std::string& destination) noexcept override;
  void SnapshotTo(const std::string& destination) const override;
  TFileIntegrity CheckCopy(const std::string& fileName,
                           std::string& detail) const noexcept override;
  bool CheckDatabaseFile(const std::string& fileName, std::string_view expectedName,
                         std::string& reason, std::string_view shownName) noexcept override;

 private:
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::atomic<uint64_t> outside_{0};  // before engine_, whose listener moves it
  std::atomic<uint64_t> tables_{0};   // TablesGeneration; the listener's too
  std::atomic<bool> keyed_{false};    // the open transaction is a keyed one
  std::unique_ptr<TPgEngine> engine_;
  std::atomic<bool> inTransaction_{false};  // between Begin and Commit or Rollback
};

}  // namespace quorin
