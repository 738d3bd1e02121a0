/*
 * Keeps one in-memory Merkle tree per poll in step with the log in the database, signs a head when
 * a log's size differs from that of its last head, and answers proofs from the trees. BuildPoll
 * looks at a tree under the shared lock, reads and hashes new entries without it, then takes it
 * exclusively to append. The trees do not outlast the object, so its first round hashes each log
 * from entry 1 and signs a head again.
 */
#include "BallotLedger.h"

#include "core/Log.h"

namespace quorin {

namespace {

constexpr int64_t kEntriesPerRead = 5000;

}  // namespace

TBallotLedger::TBallotLedger(TDBQuorin& db, const TLogSigner& signer) : db_(db), signer_(signer) {}

TBallotLedger::~TBallotLedger() {
  Stop();
}

void TBallotLedger::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    for (;;) {
      Build();
      std::unique_lock lock(waitMutex_);
      // The predicate is tested before sleeping, so a stop set during Build is seen at once; a
      // timeout returns false and leads to the next round.
      if (wake_.wait_for(lock, BuildInterval, [this] { return stop_; })) break;
    }
    Build();  // what the last ballots wrote
  });
}

void TBallotLedger::Stop() {
  {
    // Set under the mutex, or it could fall between the thread's test of stop_ and its sleep, and
    // the wake-up would be lost until the interval ends.
    std::lock_guard lock(waitMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TBallotLedger::SignedText(const TLogHeadRow& h) {
  // These exact bytes are signed, so a change of wording, order or line ends makes signatures
  // already given fail to verify.
  return "quorin ballot log head\npoll " + std::to_string(h.PollID) + "\nsize " +
         std::to_string(h.Size) + "\nroot " + h.Root + "\ntime " + h.Time + "\nballots " +
         std::to_string(h.Ballots) + "\nvoided " + std::to_string(h.Voided) + "\n";
}

TBallotLedger::TPollTree& TBallotLedger::TreeOf(int32_t pollId) {
  // This may insert into trees_, so the caller holds treesMutex_ exclusively.
  TPollTree& poll = trees_[pollId];
  if (!poll.Tree)
    poll.Tree =
        std::make_unique<TMerkleStore>(KeptLevel, [this, pollId](uint64_t begin, uint64_t end) {
          // Runs inside calls on the tree, with treesMutex_ held, so it must not lock it again.
          // Leaves count from 0 and entries from 1: leaves [32, 64) are entries [33, 65).
          std::vector<std::string> entries;
          if (!ReadLogEntries(db_, pollId, static_cast<int64_t>(begin) + 1,
                              static_cast<int64_t>(end) + 1, entries))
            throw std::runtime_error("the ballot log's entries cannot be read");
          std::vector<THash> leaves;
          for (const std::string& e : entries) leaves.push_back(LeafHash(e));
          return leaves;
        });
  return poll;
}

bool TBallotLedger::Build() noexcept {
  std::lock_guard build(buildMutex_);
  bool ok = true;
  // BuildPoll stands before ok, so one poll's failure does not skip the polls after it.
  for (const int32_t poll : LoggedPolls(db_)) ok = BuildPoll(poll) && ok;
  return ok;
}

bool TBallotLedger::BuildPoll(int32_t pollId) {
  int64_t size = 0, ballots = 0, voided = 0;
  if (!ReadLogState(db_, pollId, size, ballots, voided)) return false;
  uint64_t built = 0;
  int64_t headSize = -1;
  {
    std::shared_lock lock(treesMutex_);
    if (const auto it = trees_.find(pollId); it != trees_.end() && it->second.Tree) {
      built = it->second.Tree->Size();
      headSize = it->second.HeadSize;
    }
  }
  // The leaves are hashed outside the lock; proofs go on meanwhile.
  std::vector<THash> leaves;
  // With 12000 entries and nothing built, the reads are [1, 5001), [5001, 10001) and [10001,
  // 12001).
  for (int64_t from = static_cast<int64_t>(built) + 1; from <= size; from += kEntriesPerRead) {
    std::vector<std::string> entries;
    const int64_t end = std::min(size + 1, from + kEntriesPerRead);
    if (!ReadLogEntries(db_, pollId, from, end, entries)) return false;
    if (static_cast<int64_t>(entries.size()) != end - from) {
      Log("The ballot log of poll " + std::to_string(pollId) + " misses entries from " +
          std::to_string(from) + ".");
      return false;
    }
    for (const std::string& e : entries) leaves.push_back(LeafHash(e));
  }
  TLogHeadRow head{pollId, size, "", LogTime(), ballots, voided, ""};
  try {
    // The tree still holds `built` leaves here, since only BuildPoll appends and buildMutex_ keeps
    // rounds apart.
    std::unique_lock lock(treesMutex_);
    TPollTree& poll = TreeOf(pollId);
    for (const THash& leaf : leaves) poll.Tree->Append(leaf);
    if (headSize == size) return true;
    head.Root = HashHex(poll.Tree->Root(static_cast<uint64_t>(size)));
    poll.HeadSize = size;
  } catch (const std::exception& e) {
    Log(std::string("The ballot log: ") + e.what());
    return false;
  }
  head.Signature = signer_.Sign(SignedText(head));
  return StoreLogHead(db_, head);
}

uint64_t TBallotLedger::Size(int32_t pollId) const {
  std::shared_lock lock(treesMutex_);
  const auto it = trees_.find(pollId);
  return it == trees_.end() || !it->second.Tree ? 0 : it->second.Tree->Size();
}

bool TBallotLedger::ReadTree(int32_t pollId, uint64_t size,
                             const std::function<void(const TMerkleStore&)>& read) const {
  std::shared_lock lock(treesMutex_);
  const auto it = trees_.find(pollId);
  if (it == trees_.end() || !it->second.Tree || size > it->second.Tree->Size()) return false;
  try {
    read(*it->second.Tree);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("The ballot log: ") + e.what());
    return false;
  }
}

bool TBallotLedger::Inclusion(int32_t pollId, uint64_t leaf, uint64_t size,
                              std::vector<THash>& proof) const {
  // An empty proof is correct for a tree of one leaf, so callers must go by the result, not by the
  // proof's length.
  return leaf < size &&
         ReadTree(pollId, size, [&](const TMerkleStore& t) { proof = t.Inclusion(leaf, size); });
}

bool TBallotLedger::Consistency(int32_t pollId, uint64_t first, uint64_t second,
                                std::vector<THash>& proof) const {
  return first > 0 && first <= second && ReadTree(pollId, second, [&](const TMerkleStore& t) {
           proof = t.Consistency(first, second);
         });
}

}  // namespace quorin
