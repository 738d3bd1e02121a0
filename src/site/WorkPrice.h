// How much work (TBallotWork's level: expected thousands of hashes) an
// anonymous ballot must carry, from the Config key "BallotWork": "off" (0),
// a number (every ballot pays that level, whatever the traffic) or "auto"
// (the default).
//
// Under auto the price follows the rates of accepted ballots, counted per
// minute for the whole site, for each poll, and for each address range in
// each poll (ClientAddress.h's AddressRange: /24, /48). A rate is ordinary
// up to the larger of its floor and Jump times its recent level (a slow
// average that an ordinary rate feeds and a jump does not); above it, the
// level is HalfSecondLevel times the square of how far above it is, up to
// MaxLevel for a range and HalfSecondLevel for a poll or the site. So a
// range that stuffs a poll pays the most, while voters from other ranges pay
// at most the half-second level even while the poll is under attack; a room
// of voters behind one Wi-Fi address pays more but is never shut out. The
// price falls back within a minute of the rate's.
// Registrations are poll 0 (they count apart from the site's ballots).
//
// Thread-safe (one mutex; a lookup and a few additions per ballot).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Config.h"

namespace quorin {

class TWorkPrice {
 public:
  static constexpr int Auto = TConfig::BallotWorkAuto;
  // The level of a half-second's work (in Chromium on a two-core desktop
  // it takes 0.6 s; a bot hashing with SHA-NI pays 0.26 s of CPU), and the
  // highest the price ever asks, six times that.
  static constexpr int HalfSecondLevel = 6400;
  static constexpr int MaxLevel = 6 * HalfSecondLevel;
  static_assert(MaxLevel == TConfig::MaxBallotWork);
  // Accepted ballots a minute that never raise the price.
  static constexpr int RangeFloor = 6;
  static constexpr int PollFloor = 120;
  static constexpr int SiteFloor = 600;
  static constexpr double Jump = 3;

  // Config.ini's BallotWork: Auto, 0 (off) or a fixed level.
  void SetSetting(int setting);
  int Setting() const;

  // The level a ballot on `pollId` from `range` must pay now (0: none).
  int Level(int32_t pollId, std::string_view range, int64_t nowSeconds);
  // An accepted ballot.
  void Count(int32_t pollId, std::string_view range, int64_t nowSeconds);

 private:
  static constexpr int Buckets = 6;  // of 10 s: a minute
  struct TRate {
    int64_t Bucket = 0;  // the newest bucket's number (seconds / 10)
    std::array<int, Buckets> Counts{};
    double Recent = 0;  // ballots a minute, the slow average
    int Now() const;    // ballots in the last minute
  };
  static void Advance(TRate& rate, int64_t bucket, int floor);
  static double Excess(const TRate& rate, int floor);
  static int Price(double excess, int cap);
  TRate& RateOf(const std::string& key, int64_t bucket, int floor);
  void Sweep(int64_t bucket);

  mutable std::mutex mutex_;
  int setting_ = Auto;
  std::unordered_map<std::string, TRate> rates_;
  int64_t swept_ = 0;
};

}  // namespace quorin
