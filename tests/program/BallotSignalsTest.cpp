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
