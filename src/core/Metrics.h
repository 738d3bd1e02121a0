// The program's metrics, for Prometheus: counters, gauges and histograms
// kept in memory and written out in the Prometheus text format (0.0.4) when
// asked (Exposition). Names follow Prometheus' conventions: "quorin_"
// first, base units ("_seconds", "_bytes"), "_total" for counters.
//
// A metric is registered once (by name and label values) and kept by
// reference: updating it is one relaxed atomic addition, and nothing when
// metrics are off (SetMetricsOn(false): the program counts nothing unless a
// listener serves them). A series read when asked (a gauge of something
// another part keeps) is a callback registered for as long as the returned
// handle lives; it is called on the asking thread, so it must be cheap and
// thread-safe.
//
// Thread-safe: updates from any thread; registration and Exposition take
// the registry's lock (never on a hot path).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorin {

// Whether updates count (on by default; the program turns them off when no
// listener serves them). Any thread.
void SetMetricsOn(bool on) noexcept;
bool MetricsOn() noexcept;

using TMetricLabels = std::vector<std::pair<std::string, std::string>>;

class TCounter {
 public:
  void Add(uint64_t n = 1) noexcept {
    if (MetricsOn()) value_.fetch_add(n, std::memory_order_relaxed);
  }
  uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class TGauge {
 public:
  void Set(double v) noexcept {
    if (MetricsOn()) value_.store(v, std::memory_order_relaxed);
  }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into fixed buckets (upper bounds, ascending).
class THistogram {
 public:
  static constexpr size_t MaxBuckets = 16;
  explicit THistogram(std::vector<double> bounds);
  void Observe(double value) noexcept;
  // Cumulative counts per bound (then +Inf), the sum and the count.
  struct TSnapshot {
    std::vector<double> Bounds;
    std::vector<uint64_t> Cumulative;  // one more than Bounds: +Inf last
    double Sum = 0;
    uint64_t Count = 0;
  };
  TSnapshot Snapshot() const;

 private:
  std::vector<double> bounds_;
  std::array<std::atomic<uint64_t>, MaxBuckets + 1> counts_{};
  std::atomic<double> sum_{0};
};

// Latency buckets in seconds, from a millisecond to ten seconds.
std::vector<double> LatencyBuckets();

class TMetrics {
 public:
  enum class TType { Counter, Gauge, Histogram };
  // Keeps a callback series registered while it lives.
  class THandle {
   public:
    THandle() = default;
    THandle(TMetrics* owner, uint64_t id) : owner_(owner), id_(id) {}
    THandle(THandle&& other) noexcept { *this = std::move(other); }
    THandle& operator=(THandle&& other) noexcept;
    ~THandle();

   private:
    TMetrics* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  TMetrics() = default;
  TMetrics(const TMetrics&) = delete;
  TMetrics& operator=(const TMetrics&) = delete;

  // The series of that name and labels, made on the first call; the same
  // one after. `help` is the family's (the first given stands).
  TCounter& Counter(const std::string& name, const std::string& help, TMetricLabels labels = {});
  TGauge& Gauge(const std::string& name, const std::string& help, TMetricLabels labels = {});
  THistogram& Histogram(const std::string& name, const std::string& help,
                        std::vector<double> bounds, TMetricLabels labels = {});
  // A counter or gauge whose value `read` gives when asked.
  [[nodiscard]] THandle Read(const std::string& name, const std::string& help, TType type,
                             TMetricLabels labels, std::function<double()> read);

  // Every family, in the order first registered, as Prometheus reads it.
  std::string Exposition() const;

 private:
  struct TSeries {
    TMetricLabels labels;
    std::unique_ptr<TCounter> counter;
    std::unique_ptr<TGauge> gauge;
    std::unique_ptr<THistogram> histogram;
    std::function<double()> read;
    uint64_t id = 0;  // of a read series
  };
  struct TFamily {
    std::string name, help;
    TType type;
    std::deque<TSeries> series;
  };
  TSeries& Find(const std::string& name, const std::string& help, TType type,
                const TMetricLabels& labels);
  void Drop(uint64_t id);

  mutable std::mutex mutex_;
  std::deque<TFamily> families_;
  uint64_t nextId_ = 1;
};

// The program's registry (lives as long as the process).
TMetrics& ProgramMetrics();

// The Content-Type of an exposition.
inline constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace quorin
