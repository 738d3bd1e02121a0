#include "WorkPrice.h"

#include <algorithm>
#include <cmath>

namespace quorin {

namespace {

// The slow average moves this far toward each ordinary minute's rate every
// 10 s: a time constant of half an hour.
constexpr double kFollow = 10.0 / 1800;
// A range not seen for this many buckets (an hour) is forgotten.
constexpr int64_t kForgetBuckets = 360;

}  // namespace

void TWorkPrice::SetSetting(int setting) {
  std::lock_guard lock(mutex_);
  setting_ = setting;
}

int TWorkPrice::Setting() const {
  std::lock_guard lock(mutex_);
  return setting_;
}

int TWorkPrice::TRate::Now() const {
  int sum = 0;
  for (const int c : Counts) sum += c;
  return sum;
}

void TWorkPrice::Advance(TRate& rate, int64_t bucket, int floor) {
  if (bucket <= rate.Bucket) return;
  const int64_t gap = bucket - rate.Bucket;
  for (int64_t i = 0; i < std::min<int64_t>(gap, Buckets); ++i) {
    // A finished bucket: the minute up to it feeds the average unless it
    // was a jump (an attack must not become the new normal).
    const int now = rate.Now();
    if (Excess(rate, floor) <= 1) rate.Recent += kFollow * (now - rate.Recent);
    ++rate.Bucket;
    rate.Counts[rate.Bucket % Buckets] = 0;
  }
  if (gap > Buckets) rate.Recent *= std::pow(1 - kFollow, static_cast<double>(gap - Buckets));
  rate.Bucket = bucket;
}

double TWorkPrice::Excess(const TRate& rate, int floor) {
  const double allowed = std::max<double>(floor, Jump * rate.Recent);
  return rate.Now() / allowed;
}

int TWorkPrice::Price(double excess, int cap) {
  if (excess <= 1) return 0;
  const double level = HalfSecondLevel * excess * excess;
  return level >= cap ? cap : static_cast<int>(level);
}

TWorkPrice::TRate& TWorkPrice::RateOf(const std::string& key, int64_t bucket, int floor) {
  auto [it, added] = rates_.try_emplace(key);
  if (added) it->second.Bucket = bucket;
  Advance(it->second, bucket, floor);
  return it->second;
}

void TWorkPrice::Sweep(int64_t bucket) {
  if (bucket - swept_ < Buckets) return;  // once a minute
  swept_ = bucket;
  std::erase_if(rates_,
                [&](const auto& entry) { return bucket - entry.second.Bucket > kForgetBuckets; });
}

int TWorkPrice::Level(int32_t pollId, std::string_view range, int64_t nowSeconds) {
  std::lock_guard lock(mutex_);
  if (setting_ != Auto) return setting_;
  const int64_t bucket = nowSeconds / 10;
  const std::string poll = std::to_string(pollId);
  int level = Price(Excess(RateOf("p" + poll, bucket, PollFloor), PollFloor), HalfSecondLevel);
  if (pollId != 0)
    level =
        std::max(level, Price(Excess(RateOf("s", bucket, SiteFloor), SiteFloor), HalfSecondLevel));
  const std::string key = "r" + poll + "|" + std::string(range);
  if (const auto it = rates_.find(key); it != rates_.end()) {
    Advance(it->second, bucket, RangeFloor);
    level = std::max(level, Price(Excess(it->second, RangeFloor), MaxLevel));
  }
  return level;
}

void TWorkPrice::Count(int32_t pollId, std::string_view range, int64_t nowSeconds) {
  std::lock_guard lock(mutex_);
  const int64_t bucket = nowSeconds / 10;
  const std::string poll = std::to_string(pollId);
  ++RateOf("p" + poll, bucket, PollFloor).Counts[bucket % Buckets];
  if (pollId != 0) ++RateOf("s", bucket, SiteFloor).Counts[bucket % Buckets];
  ++RateOf("r" + poll + "|" + std::string(range), bucket, RangeFloor).Counts[bucket % Buckets];
  Sweep(bucket);
}

}  // namespace quorin
