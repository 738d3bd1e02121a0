// TPgEngine: the connections to a PostgreSQL server that TPgDataBase (the
// PostgreSQL engine of TDataBase, PgDataBase.h) runs its work on, when a
// handle's location is a connection URI
// ("postgresql://user@host:port/dbname"; the password comes from libpq's
// password file, never from the URI the program keeps).
//
// Three connections: the writer (transactions and writes, one at a time,
// as SQLite has one writer), the reader (reads outside the caller's own
// transaction) and the listener (LISTEN on PgWriteChannel, on a thread of
// its own). Every transaction also takes one advisory lock, so writers on
// several servers are serialised as writers of one SQLite file are, with
// one exception: keyed transactions (ballots) take it shared, so they run
// beside each other on every server, and settle their own conflicts with
// advisory locks on keys of their choosing (RunBatch). The other kind still
// waits for them, and they for it.
//
// Statements arrive in the layer's SQLite dialect (PgDialect.h), are
// prepared once per connection and run with their values as text, typed by
// the server from where they stand. Errors raise ESqliteException with the
// server's message. A connection found broken is opened again before its
// next statement (never inside a transaction: that transaction has failed);
// a read that failed because its connection broke is run once more.
//
// Thread-safe. A transaction belongs to the thread that began it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "data/DataBase.h"

namespace quorin {

class TPgConnection;

// A statement for a pipeline: the layer's dialect, or the server's own.
struct TPgStep {
  std::string Sql;
  bool Native = false;
  TSqlParams Params;
};

class TPgEngine {
 public:
  // Connects the writer and the reader and starts the listener, which calls
  // `onOutsideWrite` (on its thread) when another connection committed a
  // change to the site's tables, and after it lost and regained the server
  // (it may have missed some). Raises ESqliteException.
  // `ballotsOnly`: the commit wrote only ballots' tables (votes and guest
  // claims).
  TPgEngine(std::string url, std::function<void(bool ballotsOnly)> onOutsideWrite);
  ~TPgEngine();
  TPgEngine(const TPgEngine&) = delete;
  TPgEngine& operator=(const TPgEngine&) = delete;

  // One statement of the layer's dialect: in the calling thread's own
  // transaction, else on the reader (select / with) or as a write of its own.
  TSQLiteTable Run(std::string_view sql, const TSqlParams& params);
  // Statements in PostgreSQL's own dialect, in one transaction (schema work).
  void RunNative(const std::vector<std::string>& statements);
  // A statement of the server's dialect outside any transaction (VACUUM).
  void RunOutside(const std::string& sql);
  // Rows changed by the last write statement.
  int64_t Changes() const { return changes_.load(); }
  // Write statements run so far (the change counter caches are stamped with).
  uint64_t WriteCount() const { return writes_.load(); }

  // The outermost transaction of the calling thread: BEGIN and the writers'
  // advisory lock, exclusive (one round trip now) or, keyed, shared (sent
  // with the transaction's first round trip). Other threads' writes wait
  // until it ends.
  enum class TLock { Exclusive, Keyed };
  void Begin(TLock lock = TLock::Exclusive);
  // In the calling thread's transaction: locks the keys (sorted; each
  // advisory lock held to the transaction's end) and runs the statements,
  // all sent before the first answer is read (libpq's pipeline mode).
  std::vector<TSQLiteTable> RunBatch(const std::vector<TSqlStatement>& statements,
                                     std::vector<int64_t> lockKeys);
  // Write statements of the calling thread's transaction, sent with its next
  // round trip (a statement, a batch or the commit), where a failure raises.
  void QueueWrites(const std::vector<TSqlStatement>& statements);
  void Commit();
  void Rollback();

 private:
  bool OwnsTransaction() const;
  // A new writer connection (under writeMutex_), whose notifications the
  // listener then knows as this engine's own.
  void OpenWriter();
  void Listen();
  void BeginOn(TLock lock);
  // Sends what waits (pending_) and then `steps` in one round trip; the
  // steps' results.
  std::vector<TSQLiteTable> Flush(std::vector<TPgStep> steps);

  const std::string url_;
  std::function<void(bool)> onOutsideWrite_;
  std::unique_ptr<TPgConnection> writer_, reader_;
  std::recursive_mutex writeMutex_;  // held for a transaction or one write
  std::mutex readMutex_;
  std::atomic<std::thread::id> owner_{};
  // The owner's: steps not yet sent, and whether its BEGIN reached the server.
  std::vector<TPgStep> pending_;
  bool begun_ = false;
  std::atomic<int64_t> changes_{0};
  std::atomic<uint64_t> writes_{0};
  std::atomic<int> writerPid_{0};
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

}  // namespace quorin
