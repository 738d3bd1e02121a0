/*
 * Gathers ballots from many calling threads into batches that one thread writes, each batch in one
 * transaction. Record queues a ballot and blocks on its future; Run takes the whole queue, and
 * WriteBatch works through it in rounds, commits once and then answers every ballot. Ballots that
 * arrive during a commit form the next batch, so batches grow with the load. mutex_ is not held
 * while writing, so queueing never waits for the database.
 */
#include "VoteWriter.h"

#include <sodium.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "core/Log.h"
#include "core/Metrics.h"
#include "core/RandomId.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "data/BallotLog.h"

namespace quorin {

TVoteWriter::TVoteWriter(TDBQuorin& db, TStamp stamp, TRecorded recorded)
    : db_(db),
      stamp_(std::move(stamp)),
      recorded_(std::move(recorded)),
      thread_([this] { Run(); }) {}

// Ballots already queued are still written and answered: Run returns only on an empty queue, and
// the join waits for that.
TVoteWriter::~TVoteWriter() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

TBallotResult TVoteWriter::Record(TBallot ballot) {
  // What the writer's thread would otherwise compute for every ballot.
  LoadLogKey();
  ballot.LogNonce = AsciiLower(NewRandomId()).substr(0, 8);
  const int32_t poll = ballot.Question.PollID;
  // A user's text has no nonce, so while the key stays the same, repeated ballots of user 7 on
  // poll 12 all commit to "user|12|7". A guest's text includes the nonce, so two ballots from one
  // address get different commitments.
  const std::string voter =
      ballot.Question.UserID != 0
          ? "user|" + std::to_string(poll) + "|" + std::to_string(ballot.Question.UserID)
          : "guest|" + std::to_string(poll) + "|" + ballot.IP + "|" + ballot.LogNonce;
  ballot.LogVoter = HmacSha256Hex(logKey_.data(), voter, 16);
  std::future<TBallotResult> reply;
  {
    std::lock_guard guard(mutex_);
    queue_.push_back({std::move(ballot), {}});
    // Taken under the lock, before Run can move the item out of the queue.
    reply = queue_.back().reply.get_future();
  }
  wake_.notify_one();
  return reply.get();
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
    // Zero means idle to StuckFor, so a clock reading of 0 is raised to 1.
    busySince_ = std::max<int64_t>(1, SteadyMs());
    WriteBatch(batch);
    busySince_ = 0;
  }
}

bool TVoteWriter::StuckFor(std::chrono::milliseconds bound) const {
  // Read once, so a batch that ends meanwhile cannot put a 0 into the subtraction. With a start at
  // 5000, the clock at 12000 and a bound of 6000 ms, 7000 > 6000 reports the writer stuck.
  const int64_t since = busySince_.load();
  return since != 0 && SteadyMs() - since > bound.count();
}

void TVoteWriter::LoadLogKey() {
  // Must have run before logKey_ is read. If the body throws, the next caller runs it again, since
  // call_once counts only a normal return.
  std::call_once(logKeyLoaded_, [this] {
    std::string stored = db_.BallotLogKey(NewRandomId() + NewRandomId());
    if (stored.empty()) {
      // Commitments then differ from those of other runs; they open the same way.
      Log("The ballot log's key cannot be stored; a key of this run is used.");
      stored = NewRandomId() + NewRandomId();
    }
    // The HMAC key: all of the stored text's entropy in 32 bytes.
    crypto_hash_sha256(logKey_.data(), reinterpret_cast<const unsigned char*>(stored.data()),
                       stored.size());
  });
}

namespace {

THistogram& batchSizes = ProgramMetrics().Histogram(
    "quorin_vote_writer_batch_ballots", "Ballots written in one transaction of the vote writer.",
    {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000});
THistogram& commitSeconds = ProgramMetrics().Histogram(
    "quorin_vote_writer_commit_seconds",
    "Time of one transaction of the vote writer, from its start to its commit.", LatencyBuckets());

}  // namespace

void TVoteWriter::WriteBatch(std::vector<TItem>& batch) {
  LoadLogKey();
  batchSizes.Observe(static_cast<double>(batch.size()));
  std::vector<TBallotResult> results(batch.size());
  std::map<int32_t, int64_t> logSizes;  // per poll: its log's entries, this batch's included
  bool committed = false;
  {
    TDBLockGuard lock(db_);
    try {
      // These readings are taken under the database lock and before the transaction, so they
      // describe the state that this batch's deltas are added to.
      const uint64_t before = TVoteCounts::Stamp(db_);
      const uint64_t outside = db_.OutsideWriteCount();
      const uint64_t cachesBefore = stamp_ ? stamp_() : 0;
      const auto began = std::chrono::steady_clock::now();
      db_.BeginKeyedTransaction();
      std::vector<size_t> pending(batch.size());
      std::iota(pending.begin(), pending.end(), size_t{0});
      while (!pending.empty()) pending = WriteRound(batch, pending, results, logSizes);
      db_.Commit();
      // Set right after the commit: if updating the counts below throws, the voters still get
      // their real results, because the ballots are stored.
      committed = true;
      commitSeconds.Observe(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      // Another server's ballots may have committed meanwhile: the counts
      // brought forward would miss them.
      if (db_.OutsideWriteCount() != outside) {
        // recorded_ is not called on this path, so the caches behind it are not told that only
        // ballots changed.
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
    batch[i].reply.set_value(committed ? std::move(results[i])
                                       : TBallotResult{TryAgainReply, {}, {}});
}

// Decides and writes those pending ballots that share no key, and returns the rest. If ballots 0
// and 1 share a key and 2 has its own, 0 and 2 go now; 1 waits for the next round, whose facts are
// read after this round's writes in the same transaction. The first pending ballot finds no key
// held, so every round takes at least one and the caller's loop ends.
std::vector<size_t> TVoteWriter::WriteRound(std::vector<TItem>& batch,
                                            const std::vector<size_t>& pending,
                                            std::vector<TBallotResult>& results,
                                            std::map<int32_t, int64_t>& logSizes) {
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
  std::vector<size_t> written;  // their places in the batch
  for (size_t j = 0; j < round.size(); ++j) {
    std::optional<TBallotWrite> write;
    try {
      results[round[j]] = DecideBallot(batch[round[j]].ballot, facts[j], write);
    } catch (const std::exception& e) {
      Log(e.what());
      continue;  // not counted: the empty reply
    }
    // A ballot decided without a write keeps its reply but takes no log number and gets no
    // receipt.
    if (!write) continue;
    writes.push_back(std::move(*write));
    written.push_back(round[j]);
  }
  // The first round that meets a poll reserves its log (the poll's lock on
  // a server); later rounds count on from there.
  std::vector<int32_t> fresh;
  for (const TBallotWrite& w : writes)
    if (!logSizes.contains(w.PollID) &&
        std::find(fresh.begin(), fresh.end(), w.PollID) == fresh.end())
      fresh.push_back(w.PollID);
  if (!fresh.empty()) {
    // The sizes are matched to the polls by position in fresh.
    const std::vector<int64_t> sizes = db_.ReserveLogs(fresh);
    for (size_t p = 0; p < fresh.size(); ++p) logSizes[fresh[p]] = sizes.at(p);
  }
  const std::string time = LogTime();
  for (size_t k = 0; k < writes.size(); ++k)
    results[written[k]].Receipt =
        LogBallot(batch[written[k]].ballot, time, writes[k], logSizes[writes[k].PollID]);
  // Comes after the loop above, because LogBallot fills in the LogSeq and LogEntry of each write.
  db_.WriteBallots(writes);
  return later;
}

std::string TVoteWriter::LogBallot(const TBallot& ballot, const std::string& time,
                                   TBallotWrite& write, int64_t& logSize) {
  // logSize refers into the batch's map, so numbering runs on across rounds: from a log of 41
  // entries, the next two ballots get 42 and 43. A rolled-back batch drops its map, and the next
  // one asks the database afresh.
  write.LogSeq = ++logSize;
  write.LogEntry = BallotLogEntry(write.PollID, time, write.Targets, ballot.LogVoter,
                                  write.ReplacedRows, ballot.LogNonce);
  return LogReceipt(write.LogSeq, ballot.LogNonce);
}

}  // namespace quorin
