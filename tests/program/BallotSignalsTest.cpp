// What looks bought: a planted burst and a range that holds a target's
// ballots are flagged, with rules that pick exactly their rows; a day of
// ordinary voting flags nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "program/editing/BallotSignals.h"

namespace quorin {
namespace {

constexpr double kMinute = 1.0 / 1440;
constexpr double kMorning = 2461393.0 + 8.0 / 24;  // 08:00 local, a Julian day number

// A day of ordinary voting: one or two ballots every few minutes for
// three targets, from addresses all over.
std::vector<TVoteRow> OrdinaryDay(std::mt19937& random) {
  std::vector<TVoteRow> rows;
  std::uniform_int_distribution<int> gap(1, 6), target(1, 3), octet(1, 254);
  int64_t id = 0;
  for (double t = kMorning; t < kMorning + 10.0 / 24; t += gap(random) * kMinute) {
    const std::string ip = std::to_string(octet(random)) + "." + std::to_string(octet(random)) +
                           "." + std::to_string(octet(random)) + ".7";
    rows.push_back({++id, target(random), 0, ip, t + 0.3 * kMinute});
  }
  return rows;
}

TEST(BallotSignalsTest, AnOrdinaryDayFlagsNothing) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    const std::vector<TVoteRow> rows = OrdinaryDay(random);
    const TBallotSignals s = ReadSignals(rows);
    EXPECT_TRUE(s.Groups.empty()) << seed << ": " << s.Groups.front().Why;
    EXPECT_TRUE(s.BurstMinutes.empty()) << seed;
    ASSERT_EQ(s.Series.size(), 4u);  // the poll and its three targets
    int total = 0;
    for (const int n : s.Series[0].PerMinute) total += n;
    EXPECT_EQ(total, static_cast<int>(rows.size()));
  }
}

TEST(BallotSignalsTest, APlantedBurstFromOneRangeIsFlaggedWithItsRules) {
  std::mt19937 random(7);
  std::vector<TVoteRow> rows = OrdinaryDay(random);
  // At 11:00, 60 ballots for target 2 within two minutes from 198.51.100.0/24.
  const double at = kMorning + 3.0 / 24;
  for (int i = 0; i < 60; ++i)
    rows.push_back(
        {100000 + i, 2, 0, "198.51.100." + std::to_string(i + 1), at + i * (2 * kMinute / 60)});
  const TBallotSignals s = ReadSignals(rows);
  ASSERT_EQ(s.Groups.size(), 2u);
  const TSuspiciousGroup& burst = s.Groups[0];
  EXPECT_EQ(burst.Rule, "burst");
  EXPECT_NEAR(burst.From, at, 1e-9);
  EXPECT_NEAR(burst.To, at + 2 * kMinute, 1e-9);
  EXPECT_GE(burst.Ballots, 60);
  EXPECT_LE(burst.Ballots, 64);  // and what ordinary voters cast in those minutes
  EXPECT_EQ(s.BurstMinutes.size(), 2u);
  const TSuspiciousGroup& range = s.Groups[1];
  EXPECT_EQ(range.Rule, "range");
  EXPECT_EQ(range.Addresses, "198.51.100.0/24");
  EXPECT_EQ(range.TargetID, 2);
  EXPECT_EQ(range.Ballots, 60);
  // The shares say the same of target 2.
  const auto t2 = std::find_if(s.Targets.begin(), s.Targets.end(),
                               [](const TTargetShares& t) { return t.TargetID == 2; });
  ASSERT_NE(t2, s.Targets.end());
  EXPECT_EQ(t2->TopRange, "198.51.100.0/24");
  EXPECT_NEAR(t2->TopRangeShare, 60.0 / t2->Ballots, 1e-9);
}

TEST(BallotSignalsTest, NoBallotsNoSeries) {
  const TBallotSignals s = ReadSignals({});
  ASSERT_EQ(s.Series.size(), 1u);
  EXPECT_TRUE(s.Series[0].PerMinute.empty());
  EXPECT_TRUE(s.Groups.empty());
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

// The shares of a target's ballots: one signal at a time, against a poll
// of ordinary browsers (each its own User-Agent, voting a while after the
// ballot showed).
TEST(BallotSignalsTest, TheSharesCountCommonAgentsQuickBallotsAndBallotsWithoutThePage) {
  std::vector<TVoteRow> rows;
  int64_t id = 0;
  auto add = [&](int32_t target, int n, int32_t agent, int32_t shown) {
    for (int i = 0; i < n; ++i)
      rows.push_back({++id, target, 0, "203.0.113." + std::to_string(id % 250), kMorning,
                      agent ? agent : static_cast<int32_t>(1000 + id), shown});
  };
  add(1, 40, 0, 25);                 // target 1: ordinary voters
  add(2, 10, 0, 25);                 // target 2: ten ordinary voters, then
  add(2, 30, 77, 1);                 //   30 ballots of one browser, a second after the showing
  add(3, 30, 0, -1);                 // target 3: 30 ballots that never saw the page, and
  add(3, 10, 0, 3);                  //   ten at the quick limit
  add(1, CommonAgentTimes, 88, 60);  // a common browser, exactly at the limit: not over it
  const TBallotSignals s = ReadSignals(rows);
  ASSERT_EQ(s.Targets.size(), 3u);
  struct {
    double Agent, Quick, Pageless;
  } const expected[] = {{0, 0, 0}, {0.75, 0.75, 0}, {0, 0.25, 0.75}};
  for (size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t + 1);
    EXPECT_DOUBLE_EQ(s.Targets[t].CommonAgentShare, expected[t].Agent);
    EXPECT_DOUBLE_EQ(s.Targets[t].QuickShare, expected[t].Quick);
    EXPECT_DOUBLE_EQ(s.Targets[t].PagelessShare, expected[t].Pageless);
  }
  EXPECT_EQ(s.Poll.Ballots, static_cast<int>(rows.size()));
  EXPECT_DOUBLE_EQ(s.Poll.CommonAgentShare, 30.0 / rows.size());
  EXPECT_DOUBLE_EQ(s.Poll.QuickShare, 40.0 / rows.size());
  EXPECT_DOUBLE_EQ(s.Poll.PagelessShare, 30.0 / rows.size());
  // Ballots without a User-Agent are never a common one.
  for (TVoteRow& r : rows) r.Agent = 0;
  EXPECT_DOUBLE_EQ(ReadSignals(rows).Poll.CommonAgentShare, 0);
}

}  // namespace
}  // namespace quorin
