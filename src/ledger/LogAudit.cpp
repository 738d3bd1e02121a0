/*
 * Replays a poll's log into three views at once: the tree of its entries, a running tally, and one
 * row per vote with its current state. The constructor reserves a slot for the sizes that heads
 * name, Entries fills those slots as the replay passes them, and Finish compares the heads with
 * them. Rows then matches the vote rows with the states the whole replay left, so calling either
 * before the last entry would judge against a partial log. A mismatch becomes a finding and the
 * check goes on.
 */
#include "LogAudit.h"

#include <algorithm>

#include "BallotLedger.h"
#include "LogSigner.h"

namespace quorin {

namespace {

std::string HeadName(const std::string& what, const TLogHeadRow& h) {
  return what + " of size " + std::to_string(h.Size) + " signed " + h.Time;
}

}  // namespace

TLogAudit::TLogAudit(int32_t pollId, std::string publicKey, std::vector<TLogHeadRow> heads,
                     std::vector<TLogHeadRow> kept)
    : pollId_(pollId),
      publicKey_(std::move(publicKey)),
      heads_(std::move(heads)),
      kept_(std::move(kept)),
      tree_(TBallotLedger::KeptLevel, [](uint64_t, uint64_t) -> std::vector<THash> {
        throw std::logic_error("the audit's tree read leaves back");
      }) {
  // Size 0 gets a slot too; no entry fills it, so a head of an empty log is compared with zero
  // counts and an empty counts text.
  for (const auto* list : {&heads_, &kept_})
    for (const TLogHeadRow& h : *list)
      if (h.Size >= 0) states_[h.Size];
}

TLogAudit::~TLogAudit() = default;

void TLogAudit::Find(const std::string& text) {
  // Findings past the limit are dropped while the replay goes on, so a full list means at least
  // that many problems.
  if (findings_.size() < MaxFindings) findings_.push_back(text);
}

void TLogAudit::Entries(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    // Counted before use: entries number from 1, and size_ is both the number of the entry at hand
    // and the tree's size once it is appended.
    ++size_;
    // The raw text is hashed, and also for an entry that Apply then rejects, because the root
    // covers whatever the log holds.
    tree_.Append(LeafHash(entry));
    Apply(entry);
    // Taken after the entry is applied, so a head of size 40 is compared with the state that
    // entries 1 to 40 give.
    if (const auto it = states_.find(size_); it != states_.end())
      it->second = {tally_.Ballots(), tally_.Voided(), tally_.CountsText(), HashHex(tree_.Root())};
  }
}

TLogAudit::TRow* TLogAudit::FindRow(int64_t seq, int32_t target, TState state) {
  // Ballots push rows with a growing size_, which keeps rows_ sorted by Seq; the binary search
  // lands on the entry's first row and the loop scans only that entry's rows.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), seq,
                             [](const TRow& r, int64_t s) { return r.Seq < s; });
  for (; it != rows_.end() && it->Seq == seq; ++it)
    if (it->Target == target && it->State == state) return &*it;
  return nullptr;
}

void TLogAudit::Apply(const std::string& entry) {
  const std::string name = "entry " + std::to_string(size_);
  TJsonObject e;
  std::string error;
  if (!ParseJsonObject(entry, e, error) || e["poll"].Number != pollId_) {
    Find(name + " is not an entry of poll " + std::to_string(pollId_));
    return;
  }
  const std::string& kind = e["kind"].Text;
  if (kind == "start" && size_ > 1) return Find(name + " starts a log that had begun");
  // The tally goes first because it also checks that paired lists have equal lengths, which the
  // indexing of counts and voided below relies on. It accepts five kinds, so the last branch can
  // only be a start.
  if (!tally_.Apply(e))
    return Find(name + " is of no kind a log holds, or its lists do not pair up");
  const std::vector<double>& targets = e["targets"].Numbers;
  if (kind == "ballot") {
    // The replaced votes go before the new ones are pushed, so a ballot cannot name its own rows
    // as replaced.
    Move(e["replaced"].Numbers, e["replacedTargets"].Numbers, IsCounted, IsGone, "replaces");
    for (const double t : targets) rows_.push_back({size_, static_cast<int32_t>(t), IsCounted});
  } else if (kind == "void") {
    Move(e["entries"].Numbers, targets, IsCounted, IsVoided, "voids");
  } else if (kind == "restore") {
    Move(e["entries"].Numbers, targets, IsVoided, IsCounted, "restores");
  } else if (kind == "remove") {
    Move(e["entries"].Numbers, targets, IsCounted, IsGone, "removes");
  } else {  // start
    const std::vector<double>&counts = e["counts"].Numbers, &voided = e["voided"].Numbers;
    for (size_t i = 0; i < targets.size(); ++i) {
      preCounted_[static_cast<int32_t>(targets[i])] += static_cast<int64_t>(counts[i]);
      preVoided_[static_cast<int32_t>(targets[i])] += static_cast<int64_t>(voided[i]);
    }
  }
}

void TLogAudit::Move(const std::vector<double>& entries, const std::vector<double>& targets,
                     TState from, TState to, const char* verb) {
  for (size_t i = 0; i < entries.size() && i < targets.size(); ++i) {
    const auto seq = static_cast<int64_t>(entries[i]);
    const auto target = static_cast<int32_t>(targets[i]);
    bool found = false;
    // Entry 0 stands for votes from before the log, which have no rows here, only counts per
    // target. With 3 counted and 0 voided for target 5, voiding one leaves 2 and 1; removing one
    // instead leaves 2 and 0.
    if (seq == 0) {
      int64_t& left = from == IsVoided ? preVoided_[target] : preCounted_[target];
      if ((found = left > 0)) {
        --left;
        if (to != IsGone) ++(to == IsVoided ? preVoided_[target] : preCounted_[target]);
      }
    } else if (TRow* r = FindRow(seq, target, from)) {
      r->State = to;
      found = true;
    }
    if (!found)
      Find("entry " + std::to_string(size_) + " " + verb + " a vote of entry " +
           std::to_string(seq) + " for target " + std::to_string(target) + " that is not " +
           (from == IsVoided ? "voided" : "counted"));
  }
}

void TLogAudit::CheckHead(const TLogHeadRow& h, const std::string& what) {
  const std::string name = HeadName(what, h);
  if (h.PollID != pollId_) return Find(name + " is a head of poll " + std::to_string(h.PollID));
  if (!TLogSigner::Verify(TBallotLedger::SignedText(h), h.Signature, publicKey_))
    Find(name + ": its signature does not verify under the log's public key");
  // Must come before the lookup: a slot beyond the log's end was never filled, and comparing with
  // it would add misleading findings. A bad signature, by contrast, does not stop the remaining
  // checks.
  if (h.Size > size_)
    return Find(name + ": the log holds only " + std::to_string(size_) +
                " entries (the log went back or was cut)");
  const THeadState& s = states_.at(h.Size);
  // The slot of size 0 holds no root, so an empty log's head is checked by its counts alone.
  if (h.Size > 0 && s.Root != h.Root)
    Find(name + ": its root is not the root of entries 1-" + std::to_string(h.Size) +
         " (the log was rewritten)");
  if (s.Ballots != h.Ballots || s.Voided != h.Voided || s.Counts != h.Counts)
    Find(name + ": it counts " + std::to_string(h.Ballots) + " ballots, " +
         std::to_string(h.Voided) + " voided, per target \"" + h.Counts + "\"; its entries give " +
         std::to_string(s.Ballots) + ", " + std::to_string(s.Voided) + ", \"" + s.Counts +
         "\" (vote rows changed behind the log)");
}

void TLogAudit::Finish() {
  for (const TLogHeadRow& h : heads_) CheckHead(h, "head");
  for (const TLogHeadRow& h : kept_) CheckHead(h, "kept head");
}

void TLogAudit::Rows(const std::vector<TLoggedVote>& rows) {
  // Copies, because matching uses the counts up; the replay's own totals stay as they were.
  std::map<int32_t, int64_t> preCounted = preCounted_, preVoided = preVoided_;
  // Marks the log's votes already paired with a vote row, so that two identical vote rows cannot
  // both be answered by one logged vote.
  std::vector<bool> matched(rows_.size());
  for (const TLoggedVote& v : rows) {
    const std::string name =
        "vote row " + std::to_string(v.JoinUserID) + " (target " + std::to_string(v.TargetID) + ")";
    if (v.Seq == 0) {
      int64_t& left = v.Voided ? preVoided[v.TargetID] : preCounted[v.TargetID];
      if (left > 0)
        --left;
      else
        Find(name + " belongs to no entry of the log (a row inserted?)");
      continue;
    }
    const TState state = v.Voided ? IsVoided : IsCounted;
    // The same search as FindRow, except that it passes over votes already matched.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), v.Seq,
                               [](const TRow& r, int64_t s) { return r.Seq < s; });
    for (; it != rows_.end() && it->Seq == v.Seq; ++it)
      if (it->Target == v.TargetID && it->State == state &&
          !matched[static_cast<size_t>(it - rows_.begin())])
        break;
    // The loop ends either on a match or past the entry's last row, so comparing Seq again tells
    // the two apart.
    TRow* r = it != rows_.end() && it->Seq == v.Seq ? &*it : nullptr;
    if (!r) {
      Find(name + " names entry " + std::to_string(v.Seq) + ", which has no such " +
           (v.Voided ? "voided" : "counted") + " vote (a row inserted or its target changed?)");
      continue;
    }
    matched[static_cast<size_t>(r - rows_.data())] = true;
  }
  // The reverse direction: a vote still counted or voided that no row claimed. Votes that are gone
  // are expected to have no row.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].State != IsGone && !matched[i])
      Find("entry " + std::to_string(rows_[i].Seq) + "'s vote for target " +
           std::to_string(rows_[i].Target) + " has no vote row (a row deleted?)");
  for (const auto* left : {&preCounted, &preVoided})
    for (const auto& [target, n] : *left)
      if (n > 0)
        Find(std::to_string(n) + " vote rows for target " + std::to_string(target) +
             " from before the log are missing (rows deleted?)");
}

}  // namespace quorin
