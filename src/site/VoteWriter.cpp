#include "VoteWriter.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "core/Log.h"

namespace quorin {

TVoteWriter::TVoteWriter(TDBQuorin& db, TStamp stamp, TRecorded recorded)
    : db_(db),
      stamp_(std::move(stamp)),
      recorded_(std::move(recorded)),
      thread_([this] { Run(); }) {}

TVoteWriter::~TVoteWriter() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

TBallotResult TVoteWriter::Record(TBallot ballot) {
  std::future<TBallotResult> reply;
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
  std::vector<TBallotResult> results(batch.size());
  bool committed = false;
  {
    TDBLockGuard lock(db_);
    try {
      const uint64_t before = TVoteCounts::Stamp(db_);
      const uint64_t outside = db_.OutsideWriteCount();
      const uint64_t cachesBefore = stamp_ ? stamp_() : 0;
      db_.BeginKeyedTransaction();
      std::vector<size_t> pending(batch.size());
      std::iota(pending.begin(), pending.end(), size_t{0});
      while (!pending.empty()) pending = WriteRound(batch, pending, results);
      db_.Commit();
      committed = true;
      // Another server's ballots may have committed meanwhile: the counts
      // brought forward would miss them.
      if (db_.OutsideWriteCount() != outside) {
        db_.VoteCounts().Clear();
      } else {
        std::vector<TVoteDelta> deltas;
        for (const TBallotResult& r : results) deltas.push_back(r.Delta);
        db_.VoteCounts().Recorded(db_, before, deltas);
        if (recorded_ && stamp_) recorded_(cachesBefore, stamp_());
      }
    } catch (const std::exception& e) {
      db_.RollbackLogged(e);
    }
  }
  // Nothing of a failed batch is stored: no voter is told a vote counted.
  for (size_t i = 0; i < batch.size(); ++i)
    batch[i].reply.set_value(committed ? std::move(results[i]) : TBallotResult{TryAgainReply, {}});
}

std::vector<size_t> TVoteWriter::WriteRound(std::vector<TItem>& batch,
                                            const std::vector<size_t>& pending,
                                            std::vector<TBallotResult>& results) {
  std::vector<size_t> round, later;
  std::set<int64_t> held;
  for (const size_t i : pending) {
    const std::vector<int64_t> keys = TDBQuorin::BallotKeys(batch[i].ballot.Question);
    const bool free =
        std::none_of(keys.begin(), keys.end(), [&](int64_t k) { return held.contains(k); });
    (free ? round : later).push_back(i);
    if (free) held.insert(keys.begin(), keys.end());
  }
  std::vector<TBallotQuestion> questions;
  for (const size_t i : round) questions.push_back(batch[i].ballot.Question);
  const std::vector<TBallotFacts> facts = db_.ReadBallotFacts(questions);
  std::vector<TBallotWrite> writes;
  for (size_t j = 0; j < round.size(); ++j) {
    std::optional<TBallotWrite> write;
    try {
      results[round[j]] = DecideBallot(batch[round[j]].ballot, facts[j], write);
    } catch (const std::exception& e) {
      Log(e.what());
      continue;  // not counted: the empty reply
    }
    if (write) writes.push_back(std::move(*write));
  }
  db_.WriteBallots(writes);
  return later;
}

}  // namespace quorin
