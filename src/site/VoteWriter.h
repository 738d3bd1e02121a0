// Records ballots with group commit. One writer thread takes all the
// ballots waiting and records them in one transaction with one commit, so
// one sync to disk (or one round trip to a server) serves them all. A batch
// is read and written in rounds: each round reads the facts of its ballots
// at once (TDBQuorin::ReadBallotFacts, which on a server also locks each
// ballot's voter keys, so ballots of other servers wait only when they share
// a voter), applies each ballot's rules (BallotRules.h) and writes the rows
// of those that count at once. A ballot whose voter key an earlier ballot
// of the round holds waits for the next round, so it sees that ballot's
// rows.
//
// Each ballot that counts is an entry of its poll's ballot log (BallotLog.h),
// in the same transaction: its Seq the next of the poll's, and its receipt,
// "<Seq>-<nonce>", the voter's handle on it (the nonce is the entry's). The
// voter is committed to as an HMAC under the database's ballot log key: a
// logged-in voter by account, the same in every ballot of the poll (so a
// ballot that replaces the voter's earlier ones says whose); a guest by
// address and the entry's nonce, so guests' ballots cannot be linked.
//
// A ballot's reply is released only after the commit succeeded. When the
// database could not take the batch (a SQL error: the disk, the server, a
// lost connection) or its commit failed, every ballot of it gets
// TryAgainReply; a ballot refused by its rules the empty reply.
//
// Thread-safe. Record blocks until its ballot is committed (or has failed);
// it must not be called while holding the vote database's lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BallotRules.h"
#include "data/DBQuorin.h"

namespace quorin {

// The reply to a ballot that was not recorded because the database did not
// take it: the client script asks the voter to try again (the site sends it
// with status 503, so other clients see a failure too).
inline constexpr const char* TryAgainReply = "805";

class TVoteWriter {
 public:
  // Called on the writer thread after a batch was committed with nothing
  // but ballots written between the stamps `before` and `after` (taken with
  // `stamp`), so caches of other tables can keep what they hold.
  using TStamp = std::function<uint64_t()>;
  using TRecorded = std::function<void(uint64_t before, uint64_t after)>;

  explicit TVoteWriter(TDBQuorin& db, TStamp stamp = {}, TRecorded recorded = {});
  ~TVoteWriter();
  TVoteWriter(const TVoteWriter&) = delete;
  TVoteWriter& operator=(const TVoteWriter&) = delete;

  // Records the ballot and returns its outcome once it is on disk.
  TBallotResult Record(TBallot ballot);
  // Loads the ballot log's key (made, and written, at its first use), so
  // that no batch writes it; the service does this as it starts (else the
  // first batch does). Any thread.
  void LoadLogKey();
  // Whether the writer has been in one batch for longer than `bound` (a
  // database that does not answer; the service's watchdog asks). Any thread.
  bool StuckFor(std::chrono::milliseconds bound) const;

 private:
  struct TItem {
    TBallot ballot;
    std::promise<TBallotResult> reply;
  };
  void Run();
  void WriteBatch(std::vector<TItem>& batch);
  // One round of the batch's ballots still `pending`; returns those that
  // wait for the next round.
  std::vector<size_t> WriteRound(std::vector<TItem>& batch, const std::vector<size_t>& pending,
                                 std::vector<TBallotResult>& results,
                                 std::map<int32_t, int64_t>& logSizes);
  // Makes `write` the next entry of its poll's log; its receipt.
  std::string LogBallot(const TBallot& ballot, const std::string& time, TBallotWrite& write,
                        int64_t& logSize);

  TDBQuorin& db_;
  std::once_flag logKeyLoaded_;
  std::array<unsigned char, 32> logKey_{};  // LoadLogKey's
  TStamp stamp_;
  TRecorded recorded_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TItem> queue_;
  bool stop_ = false;
  // When the batch under way began (steady clock, ms); 0 while waiting.
  std::atomic<int64_t> busySince_{0};
  std::thread thread_;
};

}  // namespace quorin
