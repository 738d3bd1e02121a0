// The metrics registry: series found again by name and labels, the
// Prometheus text format (escaped labels, cumulative buckets), series read
// when asked that go with their handle, and nothing counted while off.
#include <gtest/gtest.h>

#include <string>

#include "core/Metrics.h"

namespace quorin {
namespace {

TEST(MetricsTest, TheExpositionIsPrometheusText) {
  TMetrics m;
  TCounter& ok = m.Counter("t_requests_total", "Requests.\nSecond line \\ too.",
                           {{"route", "ballot"}, {"code", "200"}});
  ok.Add(3);
  EXPECT_EQ(&m.Counter("t_requests_total", "", {{"route", "ballot"}, {"code", "200"}}), &ok);
  m.Counter("t_requests_total", "", {{"route", "a\"b\\c\nd"}, {"code", "404"}}).Add();
  THistogram& h = m.Histogram("t_seconds", "Latency.", {0.1, 1});
  for (const double v : {0.05, 0.1, 0.5, 3.0}) h.Observe(v);
  m.Gauge("t_ratio", "A ratio.").Set(0.25);
  const std::string text = m.Exposition();
  EXPECT_EQ(text,
            "# HELP t_requests_total Requests.\\nSecond line \\\\ too.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"ballot\",code=\"200\"} 3\n"
            "t_requests_total{route=\"a\\\"b\\\\c\\nd\",code=\"404\"} 1\n"
            "# HELP t_seconds Latency.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{le=\"0.1\"} 2\n"
            "t_seconds_bucket{le=\"1\"} 3\n"
            "t_seconds_bucket{le=\"+Inf\"} 4\n"
            "t_seconds_sum 3.65\n"
            "t_seconds_count 4\n"
            "# HELP t_ratio A ratio.\n"
            "# TYPE t_ratio gauge\n"
            "t_ratio 0.25\n");
}

TEST(MetricsTest, AReadSeriesLivesAsLongAsItsHandle) {
  TMetrics m;
  double open = 7;
  {
    TMetrics::THandle first =
        m.Read("t_open", "Open.", TMetrics::TType::Gauge, {{"server", "a"}}, [&] { return open; });
    TMetrics::THandle second =
        m.Read("t_open", "Open.", TMetrics::TType::Gauge, {{"server", "a"}}, [] { return 1.0; });
    // Two registrations of the same series at once are one sum.
    EXPECT_NE(m.Exposition().find("t_open{server=\"a\"} 8\n"), std::string::npos) << m.Exposition();
    TMetrics::THandle moved = std::move(second);
    open = 2;
    EXPECT_NE(m.Exposition().find("t_open{server=\"a\"} 3\n"), std::string::npos);
  }
  EXPECT_EQ(m.Exposition(), "");  // the family without series is left out
}

TEST(MetricsTest, NothingIsCountedWhileOff) {
  TMetrics m;
  TCounter& c = m.Counter("t_total", "T.");
  THistogram& h = m.Histogram("t_h", "H.", {1});
  SetMetricsOn(false);
  c.Add();
  h.Observe(0.5);
  SetMetricsOn(true);
  EXPECT_EQ(c.Value(), 0U);
  EXPECT_EQ(h.Snapshot().Count, 0U);
  c.Add();
  EXPECT_EQ(c.Value(), 1U);
}

}  // namespace
}  // namespace quorin
