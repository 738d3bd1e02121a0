/*
 * Runs rounds that bring each poll's Merkle tree up to its committed log entries and sign a head
 * when the poll's state has changed. A round goes from Build to BuildPoll, which appends leaves,
 * recounts the tables when due, then signs, stores and publishes. buildMutex_ serialises rounds
 * and guards the running counts; treesMutex_ guards the trees, the heads and the public key,
 * shared for proofs and exclusive for changes. Where both are needed, buildMutex_ is taken first.
 */
#include "BallotLedger.h"

#include "core/Log.h"

namespace quorin {

namespace {

// Bounds one step of AppendEntries: 12000 new entries are read as 1-5000, 5001-10000 and
// 10001-12000.
constexpr int64_t kEntriesPerRead = 5000;

}  // namespace

TBallotLedger::TBallotLedger(TDBQuorin& db, const TLogSigner& signer, const TLogWitness* witness,
                             TLogReaders::TOpen openReader)
    : db_(db), readers_(db, std::move(openReader)), signer_(signer), witness_(witness) {}

// The thread uses the ledger's members, and destroying a std::thread that is still joinable ends
// the program.
TBallotLedger::~TBallotLedger() {
  Stop();
}

// Does nothing while the thread runs. After a Stop it can start again, since the join leaves
// thread_ not joinable and stop_ is reset here.
void TBallotLedger::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    for (;;) {
      // Rounds start every BuildInterval (a long round is followed at once),
      // so a ballot waits at most that and two rounds for its head.
      const auto next = std::chrono::steady_clock::now() + BuildInterval;
      Build();
      std::unique_lock lock(waitMutex_);
      // True only once stop_ is set; a time-out gives false and starts the next round. Build runs
      // without waitMutex_, so a Stop during a round is noticed here without waiting out the
      // interval.
      if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
    }
    Build();  // what the last ballots wrote
  });
}

void TBallotLedger::Stop() {
  {
    // Set under the mutex so that the change cannot fall between the thread's test of stop_ and
    // its going to sleep, which would lose the wake-up.
    std::lock_guard lock(waitMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// These exact bytes are what the signature covers: changing a label, the order or a line break
// makes signatures already given fail against the new text.
std::string TBallotLedger::SignedText(const TLogHeadRow& h) {
  return "quorin ballot log head\npoll " + std::to_string(h.PollID) + "\nsize " +
         std::to_string(h.Size) + "\nroot " + h.Root + "\ntime " + h.Time + "\nballots " +
         std::to_string(h.Ballots) + "\nvoided " + std::to_string(h.Voided) + "\ncounts " +
         h.Counts + "\n";
}

// The first line differs from a head's, so a signature on one kind of text cannot be passed off as
// one on the other.
std::string TBallotLedger::PromiseText(int32_t pollId, int64_t entry, const std::string& leaf,
                                       const std::string& by) {
  return "quorin ballot log promise\npoll " + std::to_string(pollId) + "\nentry " +
         std::to_string(entry) + "\nleaf " + leaf + "\nby " + by + "\n";
}

// May insert into trees_, so the caller holds treesMutex_ exclusively. The reader given to the
// tree runs later, whenever the tree needs leaves it does not keep, and throws when they cannot be
// read.
TBallotLedger::TPollTree& TBallotLedger::TreeOf(int32_t pollId) {
  TPollTree& poll = trees_[pollId];
  if (!poll.Tree)
    poll.Tree =
        std::make_unique<TMerkleStore>(KeptLevel, [this, pollId](uint64_t begin, uint64_t end) {
          // Leaves count from 0 and entries from 1, both with an exclusive end: leaves 0 to 32
          // become entries 1 to 33, that is entries 1 through 32.
          std::vector<std::string> entries;
          if (!readers_.Read([&](TDBQuorin& db) {
                return ReadLogEntries(db, pollId, static_cast<int64_t>(begin) + 1,
                                      static_cast<int64_t>(end) + 1, entries);
              }))
            throw std::runtime_error("the ballot log's entries cannot be read");
          std::vector<THash> leaves;
          for (const std::string& e : entries) leaves.push_back(LeafHash(e));
          return leaves;
        });
  return poll;
}

// Called under buildMutex_. Until the database has given a key, each round ends here and builds
// nothing; afterwards the answer is kept until Forget.
bool TBallotLedger::CheckKey() {
  if (keyChecked_) return true;
  const std::string mine = signer_.PublicKey();
  const std::string stored = db_.BallotLogPublicKey(mine);
  if (stored.empty()) return false;  // logged; asked again next round
  keyChecked_ = true;
  signs_ = stored == mine;
  {
    std::unique_lock lock(treesMutex_);
    publicKey_ = stored;
  }
  if (!signs_)
    Log("The ballot log's heads are signed with the key " + stored +
        "; this server's key file holds another, so it signs none. Copy the first server's "
        "key file here.");
  return true;
}

// Tables minus log, per target: with 5:118,6:80 from the entries and "5:120,6:80" from the tables,
// Counted is {5: 2}. A target missing from the tables comes out negative. Zeros are dropped so
// that agreement equals an empty TDrift.
TBallotLedger::TDrift TBallotLedger::DriftOf(const TLogTally& tally, const TLogHeadRow& tables) {
  TDrift drift;
  std::map<int32_t, int64_t> counted = tally.PerTarget();
  for (auto& [target, n] : counted) n = -n;
  // "5:120,6:80"
  for (size_t at = 0; at < tables.Counts.size();) {
    // In "5:120,6:80" the first pass finds colon 1 and comma 5 and reads "120". The last pair has
    // no comma; the length is then huge and substr stops at the end of the text.
    const size_t colon = tables.Counts.find(':', at), comma = tables.Counts.find(',', at);
    const int32_t target = std::stoi(tables.Counts.substr(at, colon - at));
    counted[target] += std::stoll(tables.Counts.substr(colon + 1, comma - colon - 1));
    at = comma == std::string::npos ? tables.Counts.size() : comma + 1;
  }
  for (const auto& [target, n] : counted)
    if (n != 0) drift.Counted[target] = n;
  drift.Voided = tables.Voided - tally.Voided();
  return drift;
}

// Adds the last known drift to the tally, so it stays in the heads between recounts. Targets at
// 120 and 80 with 3 voided give 203 ballots.
TLogHeadRow TBallotLedger::HeadOf(int32_t pollId, const TMerkleStore& tree,
                                  const TPollCount& count) {
  std::map<int32_t, int64_t> counted = count.Tally.PerTarget();
  for (const auto& [target, n] : count.Drift.Counted) counted[target] += n;
  TLogHeadRow head;
  head.PollID = pollId;
  head.Size = static_cast<int64_t>(tree.Size());
  head.Root = HashHex(tree.Root());
  head.Voided = count.Tally.Voided() + count.Drift.Voided;
  head.Ballots = head.Voided;
  for (const auto& [target, n] : counted) head.Ballots += n;
  head.Counts = TLogTally::CountsText(counted);
  return head;
}

std::optional<std::string> TBallotLedger::CommittedEntry(int32_t pollId, int64_t seq) const {
  std::vector<std::string> entries;
  if (seq < 1 || !readers_.Read([&](TDBQuorin& db) {
        return ReadLogEntries(db, pollId, seq, seq + 1, entries);
      }) ||
      entries.empty())
    return std::nullopt;
  return std::move(entries[0]);
}

// Waits for a running round to end. Trees and counts go together: a tree rebuilt from entry 1 over
// a kept tally would count its entries twice. The cleared nextRecount_ makes the next round
// recount.
void TBallotLedger::Forget() {
  std::lock_guard build(buildMutex_);
  caughtUp_ = false;
  counts_.clear();
  keyChecked_ = false;
  nextRecount_ = {};
  std::unique_lock lock(treesMutex_);
  trees_.clear();
  publicKey_.clear();
  readers_.Reset();
}

bool TBallotLedger::Build() noexcept {
  std::lock_guard build(buildMutex_);
  if (!CheckKey()) return false;
  const auto now = std::chrono::steady_clock::now();
  const bool recount = now >= nextRecount_;
  if (recount) nextRecount_ = now + RecountInterval;
  std::vector<std::pair<int32_t, int64_t>> sizes;
  if (!readers_.Read([&](TDBQuorin& db) { return ReadLogSizes(db, sizes); })) return false;
  bool ok = true;
  // BuildPoll stands before && so that one poll's failure does not keep the others from being
  // built.
  for (const auto& [poll, size] : sizes) ok = BuildPoll(poll, size, recount) && ok;
  // Stays set when a later round fails; only Forget clears it.
  if (ok) caughtUp_ = true;
  return ok;
}

bool TBallotLedger::AppendEntries(int32_t pollId, int64_t built, int64_t size) {
  // A step's leaves are hashed outside the lock, so proofs go on meanwhile;
  // steps keep a large log's first build from holding all its leaves at once.
  std::vector<std::string> entries;
  for (int64_t from = built + 1; from <= size; from += kEntriesPerRead) {
    const int64_t end = std::min(size + 1, from + kEntriesPerRead);
    if (!readers_.Read(
            [&](TDBQuorin& db) { return ReadLogEntries(db, pollId, from, end, entries); }))
      return false;
    // A leaf's position is its entry number, so a gap must stop the step before anything of it is
    // appended; steps already done stay.
    if (static_cast<int64_t>(entries.size()) != end - from) {
      Log("The ballot log of poll " + std::to_string(pollId) + " has no entry " +
          std::to_string(FirstLogGap(db_, pollId)) + "; its tree stays at " +
          std::to_string(from - 1) + " entries.");
      return false;
    }
    std::vector<THash> leaves;
    leaves.reserve(entries.size());
    TLogTally& tally = counts_[pollId].Tally;
    for (const std::string& e : entries) {
      leaves.push_back(LeafHash(e));
      tally.Apply(e);  // one that adds up to nothing still has its leaf; the checks name it
    }
    try {
      std::unique_lock lock(treesMutex_);
      TMerkleStore& tree = *TreeOf(pollId).Tree;
      for (const THash& leaf : leaves) tree.Append(leaf);
    } catch (const std::exception& e) {
      Log(std::string("The ballot log: ") + e.what());
      return false;
    }
  }
  return true;
}

bool TBallotLedger::BuildPoll(int32_t pollId, int64_t size, bool recount) {
  uint64_t built = 0;
  std::optional<TLogHeadRow> last;
  bool known = false;
  {
    std::shared_lock lock(treesMutex_);
    if (const auto it = trees_.find(pollId); it != trees_.end() && it->second.Tree) {
      built = it->second.Tree->Size();
      last = it->second.Head;
      known = true;
    }
  }
  // A recount goes on even without new entries, because changed rows do not lengthen the log.
  if (known && static_cast<int64_t>(built) == size && !recount) return true;
  // A restart goes on from the last head; a server that does not sign shows
  // the signing server's.
  if (!known || !signs_) last = LatestLogHead(db_, pollId);
  // The tables' own counts, now and then (and first): rows changed behind
  // the log show up as a difference from what its entries add up to.
  std::optional<TLogHeadRow> tables;
  if (recount || !known) {
    TLogHeadRow read;
    if (!readers_.Read([&](TDBQuorin& db) { return ReadLogState(db, pollId, read); })) return false;
    // The counts belong to this size, so the tally must reach exactly it. If the round listed 100
    // entries and the tables were read at 101, stopping at 100 would show the new ballot as drift.
    size = read.Size;
    tables = read;
  }
  if (!AppendEntries(pollId, static_cast<int64_t>(built), size)) return false;
  TPollCount& count = counts_[pollId];
  if (tables) {
    TDrift drift = DriftOf(count.Tally, *tables);
    // Logged when the difference changes, not again at each recount that finds the same one.
    if (drift != count.Drift && drift != TDrift{})
      Log("The vote rows of poll " + std::to_string(pollId) +
          " are not what its ballot log adds up to (changed behind it?): the tables count \"" +
          tables->Counts + "\" and " + std::to_string(tables->Voided) +
          " voided; the next head says so.");
    count.Drift = std::move(drift);
  }
  TLogHeadRow head;
  {
    std::unique_lock lock(treesMutex_);
    TPollTree& poll = TreeOf(pollId);
    head = HeadOf(pollId, *poll.Tree, count);
    // `last` may come from the database, so a restart with nothing changed signs no second head.
    const bool same = last && last->Size == head.Size && last->Ballots == head.Ballots &&
                      last->Voided == head.Voided && last->Counts == head.Counts;
    if (same || !signs_) {
      poll.Head = last;
      return true;
    }
  }
  // The time is part of the signed text, so it is set first. Signing and storing run without
  // treesMutex_, so proofs go on meanwhile.
  head.Time = LogTime();
  head.Signature = signer_.Sign(SignedText(head));
  // Stored before it is witnessed or published: a head the database did not take reaches neither
  // the witness nor LatestHead.
  if (!StoreLogHead(db_, head)) return false;
  if (witness_) witness_->Append(head);
  std::unique_lock lock(treesMutex_);
  trees_[pollId].Head = head;
  return true;
}

std::string TBallotLedger::PublicKey() const {
  std::shared_lock lock(treesMutex_);
  return publicKey_.empty() ? signer_.PublicKey() : publicKey_;
}

std::optional<TLogHeadRow> TBallotLedger::LatestHead(int32_t pollId) const {
  std::shared_lock lock(treesMutex_);
  const auto it = trees_.find(pollId);
  return it == trees_.end() ? std::nullopt : it->second.Head;
}

uint64_t TBallotLedger::Size(int32_t pollId) const {
  std::shared_lock lock(treesMutex_);
  const auto it = trees_.find(pollId);
  return it == trees_.end() || !it->second.Tree ? 0 : it->second.Tree->Size();
}

// The lock is held while `read` runs, so the tree cannot grow or be dropped under it. `read` must
// not lock treesMutex_ again. A size below the tree's is fine, which allows proofs for earlier
// heads.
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

// `leaf` counts from 0, so entry 1 is leaf 0 and leaf == size is refused, as is any leaf at size
// 0.
bool TBallotLedger::Inclusion(int32_t pollId, uint64_t leaf, uint64_t size,
                              std::vector<THash>& proof) const {
  return leaf < size &&
         ReadTree(pollId, size, [&](const TMerkleStore& t) { proof = t.Inclusion(leaf, size); });
}

// Equal sizes are allowed; a first size of 0 is refused before the tree is looked up.
bool TBallotLedger::Consistency(int32_t pollId, uint64_t first, uint64_t second,
                                std::vector<THash>& proof) const {
  return first > 0 && first <= second && ReadTree(pollId, second, [&](const TMerkleStore& t) {
           proof = t.Consistency(first, second);
         });
}

}  // namespace quorin
