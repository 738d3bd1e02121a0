// A host's requests and connections as metrics (core/Metrics.h), labelled
// with the host's name ("site", "admin"): requests by route class and
// status, their latency from arrival to reply, connections refused at the
// limits and made to give way, and, while it runs, its open, idle and
// streaming connections.
//
// Thread-safe; Served and the counters are for the hot paths (a few relaxed
// atomic additions; a route class is looked up among at most MaxRoutes
// without a lock once seen).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Metrics.h"

namespace quorin {

class THttpMetrics {
 public:
  static constexpr size_t MaxRoutes = 32;
  explicit THttpMetrics(std::string server);

  // A reply went out: `route` a route class (a string that lives as long
  // as the program; null: "other"), `head` the reply's head, `seconds`
  // since its request arrived.
  void Served(const char* route, const std::string& head, double seconds) noexcept;

  TCounter& Evicted;         // made to give way to others
  TCounter& RefusedAddress;  // its address holds its limit
  TCounter& RefusedFull;     // the host holds all it may
  TCounter& RefusedQueue;    // no handler could take its request

  // The connections open, idle (kept alive) and held as streams, read when
  // asked, for as long as the handles live.
  std::vector<TMetrics::THandle> Watch(std::function<double()> open, std::function<double()> idle,
                                       std::function<double()> streams);

 private:
  struct TRoute {
    const char* key = nullptr;
    std::array<std::atomic<TCounter*>, 500> byStatus{};  // 100..599
    THistogram* latency = nullptr;
  };
  TRoute& RouteOf(const char* route);
  TCounter& CounterOf(TRoute& route, int status);

  const std::string server_;
  std::mutex mutex_;  // adding routes and counters
  std::array<TRoute, MaxRoutes> routes_;
  std::atomic<size_t> routeCount_{0};
};

// Logins of a host as metrics: wrong names or passwords, and attempts
// refused by the throttle before any password was checked.
struct TLoginMetrics {
  explicit TLoginMetrics(const std::string& server)
      : Failed(ProgramMetrics().Counter("quorin_login_failures_total",
                                        "Logins refused for a wrong name or password.",
                                        {{"server", server}})),
        Throttled(ProgramMetrics().Counter(
            "quorin_login_throttled_total",
            "Login attempts refused by the throttle, their password not checked.",
            {{"server", server}})) {}
  TCounter& Failed;
  TCounter& Throttled;
};

// The status of a reply's head ("HTTP/1.1 404 ..." -> 404; 0 if none).
int StatusOfHead(const std::string& head) noexcept;

}  // namespace quorin
