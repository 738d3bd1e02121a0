// The work price under "auto": ordinary traffic pays nothing; a range whose
// rate jumps pays up to the most, everyone else at most the half-second
// level; the price falls back once the jump is over.
#include <gtest/gtest.h>

#include "site/WorkPrice.h"

namespace quorin {
namespace {

constexpr int64_t kStart = 1800000000;
const std::string kAttacker = "198.51.100.0/24";
const std::string kVoter = "203.0.113.0/24";

// `perMinute` accepted ballots a minute on poll 7 from `ranges` (in turn),
// evenly spread over [from, from + minutes).
void Traffic(TWorkPrice& price, int64_t from, int minutes, int perMinute,
             const std::vector<std::string>& ranges) {
  const int total = minutes * perMinute;
  for (int i = 0; i < total; ++i)
    price.Count(7, ranges[i % ranges.size()], from + int64_t{i} * 60 / perMinute);
}

std::vector<std::string> ManyRanges(int count) {
  std::vector<std::string> ranges;
  for (int i = 0; i < count; ++i) ranges.push_back("10.0." + std::to_string(i) + ".0/24");
  return ranges;
}

TEST(WorkPriceTest, OrdinaryTrafficPaysNothingEvenWhenItIsBusy) {
  TWorkPrice price;
  // Two hours of 100 ballots a minute from many ranges, each range below
  // its floor: no level is ever asked.
  const auto ranges = ManyRanges(50);
  for (int minute = 0; minute < 120; ++minute) {
    Traffic(price, kStart + minute * 60, 1, 100, ranges);
    ASSERT_EQ(price.Level(7, ranges[minute % 50], kStart + minute * 60 + 59), 0) << minute;
    ASSERT_EQ(price.Level(7, kVoter, kStart + minute * 60 + 59), 0) << minute;
  }
}

TEST(WorkPriceTest, APlantedBurstMakesItsRangePayTheMostAndOthersAtMostHalfASecond) {
  TWorkPrice price;
  const auto ranges = ManyRanges(50);
  Traffic(price, kStart, 30, 40, ranges);  // half an hour of ordinary traffic
  const int64_t attack = kStart + 30 * 60;
  // One /24 casts 200 ballots a minute for five minutes.
  Traffic(price, attack, 5, 200, {kAttacker});
  Traffic(price, attack, 5, 40, ranges);
  const int64_t now = attack + 5 * 60 - 1;
  EXPECT_EQ(price.Level(7, kAttacker, now), TWorkPrice::MaxLevel);
  EXPECT_GT(price.Level(7, kVoter, now), 0);  // the poll's rate jumped too
  EXPECT_LE(price.Level(7, kVoter, now), TWorkPrice::HalfSecondLevel);
  EXPECT_EQ(price.Level(8, kVoter, now), 0);  // another poll of the site: no jump of its own
  // Two minutes after the burst ended the price is back to nothing.
  Traffic(price, attack + 5 * 60, 2, 40, ranges);
  EXPECT_EQ(price.Level(7, kAttacker, attack + 7 * 60), 0);
  EXPECT_EQ(price.Level(7, kVoter, attack + 7 * 60), 0);
}

TEST(WorkPriceTest, ARoomBehindOneAddressPaysMoreButIsNeverShutOut) {
  TWorkPrice price;
  // 300 voters behind one Wi-Fi address vote within two minutes.
  Traffic(price, kStart, 2, 150, {kVoter});
  const int level = price.Level(7, kVoter, kStart + 119);
  EXPECT_GT(level, 0);
  EXPECT_LE(level, TWorkPrice::MaxLevel);  // the cap: about 3 s on a phone
}

TEST(WorkPriceTest, OffAsksNothingAndANumberIsThePriceOfEveryBallot) {
  TWorkPrice price;
  Traffic(price, kStart, 2, 200, {kAttacker});
  ASSERT_EQ(price.Level(7, kAttacker, kStart + 119), TWorkPrice::MaxLevel);
  price.SetSetting(0);
  EXPECT_EQ(price.Level(7, kAttacker, kStart + 119), 0);
  price.SetSetting(TWorkPrice::HalfSecondLevel);
  EXPECT_EQ(price.Level(7, kVoter, kStart + 119), TWorkPrice::HalfSecondLevel);
  EXPECT_EQ(price.Level(7, kAttacker, kStart + 119), TWorkPrice::HalfSecondLevel);
  EXPECT_EQ(price.Setting(), TWorkPrice::HalfSecondLevel);
}

TEST(WorkPriceTest, ASlowRiseBecomesTheNewOrdinary) {
  TWorkPrice price;
  // The poll's rate grows 10% every ten minutes from 100 to about 260 a
  // minute over its floor; its recent level follows, so it is never a jump.
  const auto ranges = ManyRanges(60);
  double rate = 100;
  for (int step = 0; step < 10; ++step, rate *= 1.1) {
    const int64_t from = kStart + step * 600;
    Traffic(price, from, 10, static_cast<int>(rate), ranges);
    EXPECT_EQ(price.Level(7, kVoter, from + 599), 0) << step;
  }
}

}  // namespace
}  // namespace quorin
