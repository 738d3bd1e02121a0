#include "VoteWriter.h"

#include "core/Log.h"

namespace quorin {

namespace {
constexpr const char* kSavepoint = "QuorinBallot";  // one ballot inside the batch
}  // namespace

TVoteWriter::TVoteWriter(TDBQuorin& db) : db_(db), thread_([this] { Run(); }) {}

TVoteWriter::~TVoteWriter() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string TVoteWriter::Record(TBallot ballot) {
  std::future<std::string> reply;
  {
    std::lock_guard guard(mutex_);
    queue_.push_back({std::move(ballot), {}});
    reply = queue_.back().reply.get_future();
  }
  wake_.notify_one();
  return reply.get();
}

void TVoteWriter::Run() {
  for (;;) {
    std::vector<TItem> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left to write
      for (auto& item : queue_) batch.push_back(std::move(item));
      queue_.clear();
    }
    WriteBatch(batch);
  }
}

void TVoteWriter::WriteBatch(std::vector<TItem>& batch) {
  std::vector<std::string> replies(batch.size());
  std::vector<TVoteDelta> deltas;
  bool committed = false;
  {
    TDBLockGuard lock(db_);
    try {
      const uint64_t before = TVoteCounts::Stamp(db_);
      db_.BeginTransaction("IMMEDIATE");
      for (size_t i = 0; i < batch.size(); ++i) {
        db_.Savepoint(kSavepoint);
        try {
          TBallotResult result = batch[i].ballot();
          db_.ReleaseSavepoint(kSavepoint);
          replies[i] = std::move(result.Reply);
          deltas.push_back(std::move(result.Delta));
        } catch (const std::exception& e) {
          Log(e.what());
          if (dynamic_cast<const ESqliteException*>(&e)) replies[i] = TryAgainReply;
          db_.RollbackToSavepoint(kSavepoint);  // raising here abandons the batch
          db_.ReleaseSavepoint(kSavepoint);
        }
      }
      db_.Commit();
      committed = true;
      db_.VoteCounts().Recorded(db_, before, deltas);
    } catch (const std::exception& e) {
      db_.RollbackLogged(e);
    }
  }
  // Nothing of a failed batch is stored: no voter is told a vote counted.
  for (size_t i = 0; i < batch.size(); ++i)
    batch[i].reply.set_value(committed ? std::move(replies[i]) : std::string(TryAgainReply));
}

}  // namespace quorin
