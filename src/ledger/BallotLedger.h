// Each poll's ballot log (data/BallotLog.h) as a Merkle tree (MerkleStore.h)
// and the heads signed over it. The vote writer commits entries; Build,
// called by a thread of its own every BuildInterval, reads the entries
// committed since, appends their leaves and, for each poll whose log grew
// (or that has no head yet), signs a head and keeps it (QuorinLogHead). So
// a ballot never waits on hashing, and its leaf is in a signed head within
// about BuildInterval of its commit.
//
// A head's signed text (SignedText) is
//   "quorin ballot log head\npoll P\nsize N\nroot HEX\ntime T\nballots B\nvoided V\n"
// with the head's fields; its counts are the vote rows the tables held in
// the same read as its size, so a verifier that replays the entries finds
// the same numbers unless someone changed the rows behind the log.
//
// Thread-safe: proofs are read under a shared lock while Build appends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "LogSigner.h"
#include "MerkleStore.h"
#include "data/BallotLog.h"

namespace quorin {

class TBallotLedger {
 public:
  static constexpr std::chrono::milliseconds BuildInterval{1000};
  // Subtrees below 2^KeptLevel leaves are computed from the entries.
  static constexpr unsigned KeptLevel = 5;

  // `db` and `signer` outlive the ledger.
  TBallotLedger(TDBQuorin& db, const TLogSigner& signer);
  ~TBallotLedger();
  TBallotLedger(const TBallotLedger&) = delete;
  TBallotLedger& operator=(const TBallotLedger&) = delete;

  // The thread that calls Build every BuildInterval; Stop ends it (after a
  // last Build).
  void Start();
  void Stop();
  // One round; false when a read or a write failed (logged).
  bool Build() noexcept;

  const TLogSigner& Signer() const { return signer_; }
  // The entries of the poll's tree as built so far (0: none).
  uint64_t Size(int32_t pollId) const;
  // Proofs of MerkleTree.h for the poll's tree; false when the sizes are
  // beyond what is built or the leaves cannot be read.
  bool Inclusion(int32_t pollId, uint64_t leaf, uint64_t size, std::vector<THash>& proof) const;
  bool Consistency(int32_t pollId, uint64_t first, uint64_t second,
                   std::vector<THash>& proof) const;

  static std::string SignedText(const TLogHeadRow& head);

 private:
  struct TPollTree {
    std::unique_ptr<TMerkleStore> Tree;
    int64_t HeadSize = -1;  // the size of its last head; -1: none yet
  };
  bool BuildPoll(int32_t pollId);
  // Runs `read` on the poll's tree under the shared lock when it holds
  // `size` leaves; false when it does not, or `read` throws (logged).
  bool ReadTree(int32_t pollId, uint64_t size,
                const std::function<void(const TMerkleStore&)>& read) const;
  TPollTree& TreeOf(int32_t pollId);

  TDBQuorin& db_;
  const TLogSigner& signer_;
  mutable std::shared_mutex treesMutex_;
  std::map<int32_t, TPollTree> trees_;
  std::mutex buildMutex_;  // one Build at a time
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorin
