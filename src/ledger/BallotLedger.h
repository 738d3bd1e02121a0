// Each poll's ballot log (data/BallotLog.h) as a Merkle tree (MerkleStore.h)
// and the heads signed over it. The vote writer commits entries; Build,
// called by a thread of its own every BuildInterval, reads the entries
// committed since, appends their leaves and signs a head (QuorinLogHead)
// for each poll whose state changed since its last head. A head's counts
// are what the entries add up to (LogTally.h), plus whatever the tables held
// beyond that when they were last counted (at the first build, then every
// RecountInterval): nothing, unless rows were changed behind the log, which
// then show up in a head whose counts its entries do not give. So a ballot
// never waits on hashing or counting, and its leaf is in a signed head
// within about BuildInterval of its commit.
//
// A head's signed text (SignedText) is
//   "quorin ballot log head\npoll P\nsize N\nroot HEX\ntime T\nballots B\n"
//   "voided V\ncounts C\n"
// with the head's fields.
//
// Several servers of one database each build the trees and sign heads with
// the same key: the first server's public key is stored in the database,
// and a server whose key file holds another key signs nothing (logged).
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

#include "LogReaders.h"
#include "LogSigner.h"
#include "LogTally.h"
#include "LogWitness.h"
#include "MerkleStore.h"
#include "data/BallotLog.h"

namespace quorin {

class TBallotLedger {
 public:
  static constexpr std::chrono::milliseconds BuildInterval{1000};
  static constexpr std::chrono::seconds RecountInterval{30};
  // Subtrees below 2^KeptLevel leaves are computed from the entries.
  static constexpr unsigned KeptLevel = 5;

  // `db`, `signer` and `witness` outlive the ledger; each head signed is
  // also appended to `witness` when there is one. The log is read through
  // handles `openReader` opens on the vote file (LogReaders.h), or through
  // `db` without one.
  TBallotLedger(TDBQuorin& db, const TLogSigner& signer, const TLogWitness* witness = nullptr,
                TLogReaders::TOpen openReader = {});
  ~TBallotLedger();
  TBallotLedger(const TBallotLedger&) = delete;
  TBallotLedger& operator=(const TBallotLedger&) = delete;

  // The thread that starts a Build every BuildInterval (or as the last one
  // ends, when it took longer); Stop ends it (after a last Build).
  void Start();
  void Stop();
  // One round; false when a read or a write failed (logged).
  bool Build() noexcept;
  // Forgets every tree, after the vote database was replaced or cleared
  // under the running program: the next round builds them again from it.
  void Forget();
  // Around work on the vote file that needs its connection alone
  // (TLogReaders::Pause).
  void PauseReads() { readers_.Pause(); }
  void ResumeReads() { readers_.Resume(); }

  // Whether a round has built every poll's tree since the start (or since
  // Forget): only then does a head follow a ballot within MaxMergeDelay.
  bool CaughtUp() const { return caughtUp_; }

  const TLogSigner& Signer() const { return signer_; }
  // Whether this server signs heads (its key is the database's).
  bool Signs() const { return signs_; }
  // The public key the heads are signed with (base64): the database's, once
  // read; this server's before.
  std::string PublicKey() const;
  // The poll's latest head this server knows (signed or read at its first
  // build); none before.
  std::optional<TLogHeadRow> LatestHead(int32_t pollId) const;
  // The entries of the poll's tree as built so far (0: none).
  uint64_t Size(int32_t pollId) const;
  // Proofs of MerkleTree.h for the poll's tree; false when the sizes are
  // beyond what is built or the leaves cannot be read.
  bool Inclusion(int32_t pollId, uint64_t leaf, uint64_t size, std::vector<THash>& proof) const;
  bool Consistency(int32_t pollId, uint64_t first, uint64_t second,
                   std::vector<THash>& proof) const;
  // Entry `seq` (from 1) of the poll's log once its ballot is committed:
  // none while it is not, or when the log cannot be read. May wait for a
  // batch of ballots being written to the file.
  std::optional<std::string> CommittedEntry(int32_t pollId, int64_t seq) const;

  static std::string SignedText(const TLogHeadRow& head);
  // Within how long of its commit a ballot's leaf is in a signed head, as a
  // promise states it ("by").
  static constexpr std::chrono::seconds MaxMergeDelay{5};
  // The text a promise signs: that entry `entry` of the poll, whose leaf
  // hash is `leaf` (hex), will be in a head signed by `by` (LogTime's form):
  //   "quorin ballot log promise\npoll P\nentry N\nleaf HEX\nby T\n"
  static std::string PromiseText(int32_t pollId, int64_t entry, const std::string& leaf,
                                 const std::string& by);

 private:
  // What the tables held beyond what the entries add up to, at the last
  // recount: nothing unless rows were changed behind the log.
  struct TDrift {
    std::map<int32_t, int64_t> Counted;  // per target, without zeros
    int64_t Voided = 0;
    bool operator==(const TDrift&) const = default;
  };
  struct TPollTree {
    std::unique_ptr<TMerkleStore> Tree;
    std::optional<TLogHeadRow> Head;  // the latest
  };
  // What a poll's tree adds up to; the build's alone (no lock).
  struct TPollCount {
    TLogTally Tally;  // of the entries in the tree
    TDrift Drift;
  };
  static TDrift DriftOf(const TLogTally& tally, const TLogHeadRow& tables);
  // The head of the tree as it stands (unsigned, untimed).
  static TLogHeadRow HeadOf(int32_t pollId, const TMerkleStore& tree, const TPollCount& count);
  bool BuildPoll(int32_t pollId, int64_t size, bool recount);
  // Appends the leaves of entries (built, size]; false when they cannot be read.
  bool AppendEntries(int32_t pollId, int64_t built, int64_t size);
  bool CheckKey();
  // Runs `read` on the poll's tree under the shared lock when it holds
  // `size` leaves; false when it does not, or `read` throws (logged).
  bool ReadTree(int32_t pollId, uint64_t size,
                const std::function<void(const TMerkleStore&)>& read) const;
  TPollTree& TreeOf(int32_t pollId);

  TDBQuorin& db_;
  mutable TLogReaders readers_;  // what sees committed rows only
  const TLogSigner& signer_;
  const TLogWitness* witness_;
  mutable std::shared_mutex treesMutex_;
  std::map<int32_t, TPollTree> trees_;
  std::map<int32_t, TPollCount> counts_;  // under buildMutex_
  std::mutex buildMutex_;                 // one Build at a time
  std::chrono::steady_clock::time_point nextRecount_{};
  std::atomic<bool> signs_{false};
  std::atomic<bool> caughtUp_{false};
  bool keyChecked_ = false;
  std::string publicKey_;  // under treesMutex_
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorin
