// What looks bought in a poll, computed from its vote rows alone (their
// time, target, address and signals): ballots per minute for the poll and
// for each target, the minutes that burst out of the poll's ordinary rate,
// the address ranges (/24, /48) that hold a large share of a target's
// ballots, and per target the shares of ballots whose User-Agent is common
// in the poll, that were cast within seconds of the ballot's showing, and
// that never came through the site's page at all.
// Each suspicious group carries the rule that flagged it and the void rule
// (VoteVoiding.h) that picks its rows. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/VoidedVotes.h"

namespace quorin {

struct TMinuteSeries {
  int32_t TargetID = 0;        // 0: the whole poll
  std::vector<int> PerMinute;  // from the poll's first ballot's minute on
};

struct TTargetShares {
  int32_t TargetID = 0;
  int Ballots = 0;
  std::string TopAddress, TopRange;
  double TopAddressShare = 0, TopRangeShare = 0;  // 0..1
  // Of its ballots (0..1): from a User-Agent sent with more than
  // CommonAgentTimes of the poll's ballots; cast at most QuickSeconds after
  // the ballot was shown; with no showing known (a script that posts
  // ballots itself, or a browser without the page's script).
  double CommonAgentShare = 0, QuickShare = 0, PagelessShare = 0;
};

struct TSuspiciousGroup {
  std::string Rule;         // "burst": a minute far above the poll's rate; "range": a range's share
  std::string Why;          // in words, for the administrator
  int32_t TargetID = 0;     // "range": the target; "burst": 0
  std::string Addresses;    // "range": the range
  double From = 0, To = 0;  // "burst": the minutes (Julian, local), To exclusive
  int Ballots = 0;
};

struct TBallotSignals {
  double FirstMinute = 0;             // Julian, local: the start of PerMinute[0]
  std::vector<TMinuteSeries> Series;  // the poll's first, then each target's
  std::vector<int> BurstMinutes;      // indexes into PerMinute
  std::vector<TTargetShares> Targets;
  TTargetShares Poll;  // the same shares over the whole poll (TargetID 0)
  std::vector<TSuspiciousGroup> Groups;
};

// A minute bursts when it holds at least BurstFloor ballots and BurstFactor
// times the poll's usual minute (the median of its minutes with ballots); a
// range is flagged when it holds at least RangeFloor of a target's ballots
// and RangeShare of them.
inline constexpr int BurstFloor = 10;
inline constexpr double BurstFactor = 5;
inline constexpr int RangeFloor = 10;
inline constexpr double RangeShare = 0.3;
inline constexpr int CommonAgentTimes = 20;
inline constexpr int QuickSeconds = 3;
// The minutes a chart shows at most (the newest).
inline constexpr size_t MaxMinutes = 7 * 24 * 60;

TBallotSignals ReadSignals(const std::vector<TVoteRow>& rows);

}  // namespace quorin
