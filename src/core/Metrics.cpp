/*
 * Keeps named families of counters, gauges and histograms and writes them out as Prometheus text.
 * Registration finds or makes a series under the registry's lock and hands out a reference;
 * updates then go straight to that object's atomics without the lock. Callback series are instead
 * tied to a handle, whose end removes them by id. Exposition holds the same lock while it reads
 * stored values, calls the callbacks and joins series with equal labels.
 */
#include "Metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorin {

namespace {

// Relaxed order is enough: the flag guards no other data. Turning it off drops later updates but
// leaves the values already counted.
std::atomic<bool> metricsOn{true};

// A number as Prometheus reads it.
std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Whole numbers print without exponent or point (3.0 gives "3"); below 1e15 a double holds them
  // exactly and the cast cannot overflow. Others go through "%.9g", so 0.0025 stays "0.0025".
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// A label value or help text escaped: backslash, double quote (values
// only) and line feed.
std::string Escaped(const std::string& text, bool quote) {
  std::string out;
  // One pass over the source, so the backslashes added here are not escaped again.
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quote)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

// Returns "" without any label, else for example {route="/a",le="0.5"}. extraName goes last and
// extraValue is not escaped, so it must be plain text such as a number.
std::string LabelText(const TMetricLabels& labels, const std::string& extraName = "",
                      const std::string& extraValue = "") {
  if (labels.empty() && extraName.empty()) return "";
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    // Longer than the opening brace means a label is already there and a comma is due.
    if (out.size() > 1) out += ",";
    out += name + "=\"" + Escaped(value, true) + "\"";
  }
  if (!extraName.empty()) {
    if (out.size() > 1) out += ",";
    out += extraName + "=\"" + extraValue + "\"";
  }
  return out + "}";
}

const char* TypeName(TMetrics::TType type) {
  switch (type) {
    case TMetrics::TType::Counter:
      return "counter";
    case TMetrics::TType::Gauge:
      return "gauge";
    case TMetrics::TType::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

void SetMetricsOn(bool on) noexcept {
  metricsOn.store(on, std::memory_order_relaxed);
}
bool MetricsOn() noexcept {
  return metricsOn.load(std::memory_order_relaxed);
}

// The bounds must be ascending, as Observe searches them by halving; this is not checked. The
// limit keeps every index inside counts_, which has one slot more for +Inf.
THistogram::THistogram(std::vector<double> bounds) : bounds_(std::move(bounds)) {
  if (bounds_.size() > MaxBuckets) throw std::invalid_argument("too many histogram buckets");
}

void THistogram::Observe(double value) noexcept {
  if (!MetricsOn()) return;
  // The first bound not below the value, so a value equal to a bound falls in that bucket, as "le"
  // demands. With LatencyBuckets, 0.03 goes to index 5 (0.05), and 11 to index 13, the +Inf slot.
  const size_t at = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) -
                                        bounds_.begin());
  counts_[at].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Turns the separate counts into running totals: 2, 0, 1 become 2, 2, 3. Count is the last total,
// so it agrees with the +Inf bucket even while other threads observe; Sum is read apart and may be
// slightly ahead or behind.
THistogram::TSnapshot THistogram::Snapshot() const {
  TSnapshot s;
  s.Bounds = bounds_;
  uint64_t running = 0;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    s.Cumulative.push_back(running);
  }
  s.Count = running;
  s.Sum = sum_.load(std::memory_order_relaxed);
  return s;
}

std::vector<double> LatencyBuckets() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// Drops the series held so far, then empties the other handle so that only one of them drops the
// id. The move constructor comes through here too, with owner_ still null. The registry must
// outlive its handles.
TMetrics::THandle& TMetrics::THandle::operator=(THandle&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->Drop(id_);
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

TMetrics::THandle::~THandle() {
  if (owner_) owner_->Drop(id_);
}

// The caller must hold mutex_. Throws if the name is already registered with another type.
TMetrics::TSeries& TMetrics::Find(const std::string& name, const std::string& help, TType type,
                                  const TMetricLabels& labels) {
  auto family = std::find_if(families_.begin(), families_.end(),
                             [&](const TFamily& f) { return f.name == name; });
  if (family == families_.end()) {
    families_.push_back(TFamily{name, help, type, {}});
    family = families_.end() - 1;
  }
  if (family->type != type)
    throw std::logic_error("metric " + name + " registered as another type");
  // Callback series are passed over: a stored metric placed in one would vanish when its handle
  // ends.
  for (TSeries& s : family->series)
    if (s.labels == labels && !s.read) return s;
  // Id 0 marks a stored series; nextId_ starts at 1, so Drop never matches it.
  family->series.push_back(TSeries{labels, nullptr, nullptr, nullptr, nullptr, 0});
  return family->series.back();
}

TCounter& TMetrics::Counter(const std::string& name, const std::string& help,
                            TMetricLabels labels) {
  std::lock_guard lock(mutex_);
  TSeries& s = Find(name, help, TType::Counter, labels);
  if (!s.counter) s.counter = std::make_unique<TCounter>();
  // The metric lives on the heap, so this reference holds even when Drop moves series about in the
  // deque.
  return *s.counter;
}

TGauge& TMetrics::Gauge(const std::string& name, const std::string& help, TMetricLabels labels) {
  std::lock_guard lock(mutex_);
  TSeries& s = Find(name, help, TType::Gauge, labels);
  if (!s.gauge) s.gauge = std::make_unique<TGauge>();
  return *s.gauge;
}

THistogram& TMetrics::Histogram(const std::string& name, const std::string& help,
                                std::vector<double> bounds, TMetricLabels labels) {
  std::lock_guard lock(mutex_);
  TSeries& s = Find(name, help, TType::Histogram, labels);
  // Bounds count only on the first call for these labels; later ones get the existing histogram
  // and theirs are ignored.
  if (!s.histogram) s.histogram = std::make_unique<THistogram>(std::move(bounds));
  return *s.histogram;
}

// Adds a new series each time, even for labels already present, so an old and a new owner may
// overlap; Exposition adds them up.
TMetrics::THandle TMetrics::Read(const std::string& name, const std::string& help, TType type,
                                 TMetricLabels labels, std::function<double()> read) {
  std::lock_guard lock(mutex_);
  auto family = std::find_if(families_.begin(), families_.end(),
                             [&](const TFamily& f) { return f.name == name; });
  if (family == families_.end()) {
    families_.push_back(TFamily{name, help, type, {}});
    family = families_.end() - 1;
  }
  const uint64_t id = nextId_++;
  family->series.push_back(
      TSeries{std::move(labels), nullptr, nullptr, nullptr, std::move(read), id});
  return THandle(this, id);
}

// Waits for a running Exposition, so once it returns the callback is not called again and what it
// reads may go.
void TMetrics::Drop(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (TFamily& f : families_)
    for (auto s = f.series.begin(); s != f.series.end(); ++s)
      if (s->id == id) {
        f.series.erase(s);
        return;
      }
}

// Callbacks run under mutex_, which is not recursive: they must not register a metric, end a
// handle or call Exposition on this registry.
std::string TMetrics::Exposition() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const TFamily& f : families_) {
    // A family stays after its last handle ends; without series it prints no header.
    if (f.series.empty()) continue;
    out += "# HELP " + f.name + " " + Escaped(f.help, false) + "\n";
    out += "# TYPE " + f.name + " " + TypeName(f.type) + "\n";
    // One series for each set of labels: read series of the same labels
    // (two registrations alive at once) are summed.
    std::vector<std::pair<TMetricLabels, double>> values;
    for (const TSeries& s : f.series) {
      if (s.histogram) {
        const THistogram::TSnapshot snap = s.histogram->Snapshot();
        // Cumulative has one entry more than Bounds; that last one is labelled "+Inf".
        for (size_t i = 0; i < snap.Cumulative.size(); ++i)
          out +=
              f.name + "_bucket" +
              LabelText(s.labels, "le", i < snap.Bounds.size() ? Number(snap.Bounds[i]) : "+Inf") +
              " " + std::to_string(snap.Cumulative[i]) + "\n";
        out += f.name + "_sum" + LabelText(s.labels) + " " + Number(snap.Sum) + "\n";
        out += f.name + "_count" + LabelText(s.labels) + " " + std::to_string(snap.Count) + "\n";
        continue;
      }
      const double v = s.counter ? static_cast<double>(s.counter->Value())
                       : s.gauge ? s.gauge->Value()
                       : s.read  ? s.read()
                                 : 0;
      // Two series with equal labels reading 3 and 4 give one line with 7, since a repeated label
      // set is not valid in the format.
      auto same = std::find_if(values.begin(), values.end(),
                               [&](const auto& p) { return p.first == s.labels; });
      if (same == values.end())
        values.emplace_back(s.labels, v);
      else
        same->second += v;
    }
    for (const auto& [labels, v] : values)
      out += f.name + LabelText(labels) + " " + Number(v) + "\n";
  }
  return out;
}

TMetrics& ProgramMetrics() {
  static TMetrics* metrics = new TMetrics;  // never destroyed: threads may update it at exit
  return *metrics;
}

}  // namespace quorin
