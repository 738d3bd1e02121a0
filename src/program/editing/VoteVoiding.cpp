/*
 * Picks a poll's vote rows by the administrator's rule and hands their numbers to MoveVotes in a
 * single call, for voiding and restoring alike. VoidBallots turns down a bad request before it
 * touches the database, then filters the rows in memory. `restore` goes to both ReadPollVotes and
 * MoveVotes, so reading and moving must agree on the direction. The rule's text travels with the
 * move as part of its record.
 */
#include "VoteVoiding.h"

#include <algorithm>
#include <set>

#include "core/DateTime.h"
#include "core/Text.h"
#include "data/VoidedVotes.h"
#include "http/ClientAddress.h"
#include "site/BallotMetrics.h"

namespace quorin {

namespace {

template <typename T>
std::string Joined(const std::vector<T>& values) {
  std::string text;
  for (const T& v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

std::string IsoOf(double julian) {
  return FormatIsoDateTime(JulianToDateTime(julian));
}

}  // namespace

// Addresses of blanks alone count as not given, here as in Text and VoidBallots; otherwise such a
// rule would pass as a condition and pick the whole poll.
bool TVoidRule::Empty() const {
  return Ballots.empty() && Trim(Addresses).empty() && !From && !To && Targets.empty();
}

std::string TVoidRule::Text() const {
  std::vector<std::string> parts;
  if (!Ballots.empty()) parts.push_back("ballots=" + Joined(Ballots));
  if (!Trim(Addresses).empty()) parts.push_back("addresses=" + Trim(Addresses));
  if (From) parts.push_back("from=" + IsoOf(*From));
  if (To) parts.push_back("to=" + IsoOf(*To));
  if (!Targets.empty()) parts.push_back("targets=" + Joined(Targets));
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : " ") + p;
  return text;
}

TVoidOutcome VoidBallots(TDBQuorin& votes, int32_t pollId, const TVoidRule& rule, bool restore,
                         const std::string& adminName, const std::string& reason) {
  if (rule.Empty()) return {-1, false, "请给出要处理的选票：编号、地址段、时间段或投票对象。"};
  if (Trim(reason).empty()) return {-1, false, "请写明原因。"};
  TTrustedProxies ranges;
  std::string bad;
  if (!Trim(rule.Addresses).empty() && !ranges.Parse(rule.Addresses, bad))
    return {-1, false, "“" + bad + "”不是地址或地址段。"};
  std::vector<TVoteRow> rows;
  if (!ReadPollVotes(votes, pollId, restore, rows)) return {-1, true, "读取选票失败。"};
  const std::set<int64_t> ballots(rule.Ballots.begin(), rule.Ballots.end());
  const std::set<int32_t> targets(rule.Targets.begin(), rule.Targets.end());
  std::vector<int64_t> picked;
  // A condition left out lets the row through. With ballots 3,5 and targets 2, row 5 for target 2
  // is picked, row 5 for target 4 is not.
  for (const TVoteRow& r : rows) {
    if (!ballots.empty() && !ballots.contains(r.JoinUserID)) continue;
    if (!ranges.Empty() && !ranges.Contains(r.IP)) continue;
    if ((rule.From && r.CreateDate < *rule.From) || (rule.To && r.CreateDate > *rule.To)) continue;
    if (!targets.empty() && !targets.contains(r.TargetID)) continue;
    picked.push_back(r.JoinUserID);
  }
  const int64_t moved =
      MoveVotes(votes, picked, {pollId, restore, adminName, rule.Text(), Trim(reason)});
  // Only a negative count is a failure; 0 goes back as a success.
  if (moved < 0) return {-1, true, restore ? "恢复选票失败。" : "作废选票失败。"};
  (restore ? TBallotMetrics::Get().Restored : TBallotMetrics::Get().Voided)
      .Add(static_cast<uint64_t>(moved));
  return {moved, false, ""};
}

}  // namespace quorin
