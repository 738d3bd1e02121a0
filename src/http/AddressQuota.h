// Counts what each client address does in fixed windows of time (an hour
// for registrations) and allows at most a limit in each; limit 0 allows
// everything. At most MaxKeys addresses are remembered: when more come,
// those of past windows go first, so no client can fill the memory.
//
// Thread-safe. Times are passed in so tests need not wait.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorin {

class TAddressQuota {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr size_t MaxKeys = 100000;

  TAddressQuota(std::chrono::seconds window, int limit) : window_(window), limit_(limit) {}

  void SetLimit(int limit) { limit_ = limit; }
  int Limit() const { return limit_; }
  // Counts one for the address when its window has room; false otherwise.
  bool Take(const std::string& address, TClock::time_point now);

 private:
  struct TCount {
    TClock::time_point start;
    int used = 0;
  };
  const std::chrono::seconds window_;
  std::atomic<int> limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, TCount> counts_;
};

}  // namespace quorin
