/*
 * Turns a poll's vote rows into ballots per minute, then looks for bursts in them, and separately
 * counts addresses and signals per target. ReadSignals fills the series first, because FindBursts
 * reads the poll's series from the front of the list. FindShares works from the rows themselves,
 * so ballots too old for the series still count in the shares. Both add their findings to the same
 * Groups, bursts first.
 */
#include "BallotSignals.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/Text.h"
#include "http/ClientAddress.h"

namespace quorin {

namespace {

constexpr double kMinute = 1.0 / 1440;

// Julian day numbers near 2.46e6 carry an error of about 1e-10 day (a
// ten-thousandth of a millisecond); a time that close below a minute's
// start belongs to that minute.
constexpr double kSlack = 1e-6;  // of a minute

// Negative for a time before `first`. With the slack, 2.9999999 minutes after `first` is minute 3,
// not 2.
int MinuteOf(double julian, double first) {
  return static_cast<int>(std::floor((julian - first) / kMinute + kSlack));
}

double MinuteStart(double julian) {
  return std::floor(julian / kMinute + kSlack) * kMinute;
}

// The median of the minutes that hold ballots.
double UsualMinute(const std::vector<int>& perMinute) {
  // Empty minutes are left out: in a poll with long quiet stretches they would pull the median to
  // 0. Of an even number the upper middle one is taken: 1, 2, 3, 40 gives 3.
  std::vector<int> busy;
  for (const int n : perMinute)
    if (n > 0) busy.push_back(n);
  if (busy.empty()) return 0;
  std::nth_element(busy.begin(), busy.begin() + busy.size() / 2, busy.end());
  return busy[busy.size() / 2];
}

// Adjoining minutes at or over the threshold become one group. With a usual minute of 4 the
// threshold is 20, so the minutes 19, 20, 25 give one group of 45 ballots in 2 minutes; with a
// usual minute of 1 the floor of 10 applies.
void FindBursts(TBallotSignals& s) {
  const std::vector<int>& poll = s.Series.front().PerMinute;
  const double threshold = std::max<double>(BurstFloor, BurstFactor * UsualMinute(poll));
  // With -1 a burst in minute 0 would seem to continue an earlier one, and no group would be
  // opened for it.
  int last = -2, minutes = 0;  // the burst's last minute and length so far
  for (size_t m = 0; m < poll.size(); ++m) {
    if (poll[m] < threshold) continue;
    const int minute = static_cast<int>(m);
    s.BurstMinutes.push_back(minute);
    if (minute != last + 1) {
      TSuspiciousGroup g;
      g.Rule = "burst";
      g.From = s.FirstMinute + minute * kMinute;
      s.Groups.push_back(g);
      minutes = 0;
    }
    TSuspiciousGroup& g = s.Groups.back();
    g.To = s.FirstMinute + (minute + 1) * kMinute;
    g.Ballots += poll[m];
    // Written anew for each minute of the burst, so the text left at the end has the full totals.
    g.Why = std::to_string(g.Ballots) + " 票集中在 " + std::to_string(++minutes) +
            " 分钟内，超过平时每分钟票数的 " + std::to_string(static_cast<int>(BurstFactor)) +
            " 倍";
    last = minute;
  }
}

template <typename Key>
std::pair<Key, int> Top(const std::map<Key, int>& counts) {
  // Only a larger count replaces the top, so of equal counts the smallest key wins; an empty map
  // gives an empty key and 0.
  std::pair<Key, int> top{};
  for (const auto& [key, n] : counts)
    if (n > top.second) top = {key, n};
  return top;
}

// Counts of a group of rows with the shares' signals.
struct TSignalCounts {
  int Ballots = 0, CommonAgent = 0, Quick = 0, Pageless = 0;
  void Add(const TVoteRow& r, const std::map<int32_t, int>& agents) {
    ++Ballots;
    const auto agent = agents.find(r.Agent);
    // `agents` was counted from the same rows, so the lookup finds an entry. Agent 0 is left out,
    // and exactly 20 ballots are not yet common; 21 are.
    CommonAgent += r.Agent != 0 && agent->second > CommonAgentTimes;
    Quick += r.Shown >= 0 && r.Shown <= QuickSeconds;
    // A negative Shown means that no showing is known. Such a ballot is never quick, but it may
    // also have a common agent, so the three shares need not add up to 1.
    Pageless += r.Shown < 0;
  }
  void Fill(TTargetShares& t) const {
    if (Ballots == 0) return;
    t.Ballots = Ballots;
    t.CommonAgentShare = double(CommonAgent) / Ballots;
    t.QuickShare = double(Quick) / Ballots;
    t.PagelessShare = double(Pageless) / Ballots;
  }
};

void FindShares(TBallotSignals& s, const std::vector<TVoteRow>& rows) {
  std::map<int32_t, std::map<std::string, int>> addresses, ranges;
  std::map<int32_t, int> ballots, agents;
  // A pass of its own: Add compares with the poll's final counts, which are not known until the
  // last row.
  for (const TVoteRow& r : rows) ++agents[r.Agent];
  std::map<int32_t, TSignalCounts> signals;
  TSignalCounts poll;
  for (const TVoteRow& r : rows) {
    ++ballots[r.TargetID];
    ++addresses[r.TargetID][r.IP];
    ++ranges[r.TargetID][AddressRange(r.IP)];
    signals[r.TargetID].Add(r, agents);
    poll.Add(r, agents);
  }
  poll.Fill(s.Poll);
  for (const auto& [target, n] : ballots) {
    TTargetShares t{target, n};
    signals[target].Fill(t);
    const auto [address, byAddress] = Top(addresses[target]);
    const auto [range, byRange] = Top(ranges[target]);
    t.TopAddress = address;
    t.TopRange = range;
    t.TopAddressShare = double(byAddress) / n;
    t.TopRangeShare = double(byRange) / n;
    s.Targets.push_back(t);
    for (const auto& [r, count] : ranges[target]) {
      // Both limits must be met: 12 of 40 ballots (0.3) are flagged, 12 of 41 are not, and neither
      // are 9 of 10. One target can have several ranges flagged.
      if (count < RangeFloor || double(count) / n < RangeShare) continue;
      TSuspiciousGroup g;
      g.Rule = "range";
      g.TargetID = target;
      g.Addresses = r;
      g.Ballots = count;
      g.Why = "地址段 " + r + " 投给该对象 " + std::to_string(count) + " 票，占其票数的 " +
              std::to_string(static_cast<int>(std::lround(100.0 * count / n))) + "%";
      s.Groups.push_back(g);
    }
  }
}

}  // namespace

TBallotSignals ReadSignals(const std::vector<TVoteRow>& rows) {
  TBallotSignals s;
  // The poll's series is there even without rows, so callers can rely on a first entry; its
  // PerMinute is then empty.
  s.Series.push_back({});
  if (rows.empty()) return s;
  // The rows need not be in order of time.
  double first = rows.front().CreateDate, last = first;
  for (const TVoteRow& r : rows) {
    first = std::min(first, r.CreateDate);
    last = std::max(last, r.CreateDate);
  }
  // Whole minutes, and no more of them than a chart shows.
  first = MinuteStart(std::max(first, last - (MaxMinutes - 1) * kMinute));
  s.FirstMinute = first;
  // At least 1, when all ballots share a minute, and at most MaxMinutes, since `first` was moved
  // up above.
  const size_t minutes = static_cast<size_t>(MinuteOf(last, first)) + 1;
  std::map<int32_t, std::vector<int>> byTarget;
  s.Series.front().PerMinute.assign(minutes, 0);
  for (const TVoteRow& r : rows) {
    const int m = MinuteOf(r.CreateDate, first);
    // Ballots before the window have a negative minute and are left out of the series.
    if (m < 0 || static_cast<size_t>(m) >= minutes) continue;
    ++s.Series.front().PerMinute[m];
    auto& series = byTarget[r.TargetID];
    if (series.empty()) series.assign(minutes, 0);
    ++series[m];
  }
  // Follows the poll's series in order of target number; a target whose ballots are all older than
  // the window has none.
  for (auto& [target, perMinute] : byTarget) s.Series.push_back({target, std::move(perMinute)});
  FindBursts(s);
  FindShares(s, rows);
  return s;
}

}  // namespace quorin
