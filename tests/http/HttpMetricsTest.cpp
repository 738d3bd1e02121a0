// A host's request metrics: counted by route class and the status its
// reply's head says, timed into the latency histogram, with route classes
// beyond the foreseen number counted as "other" rather than lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpMetrics.h"

namespace quorin {
namespace {

TEST(HttpMetricsTest, TheStatusIsReadOffTheHead) {
  const std::vector<std::pair<std::string, int>> cases = {{"HTTP/1.1 200 OK\r\n", 200},
                                                          {"HTTP/1.0 404 Not Found\r\n", 404},
                                                          {"HTTP/1.1 503 x", 503},
                                                          {"HTTP/1.1 20", 0},
                                                          {"", 0},
                                                          {"garbage here\r\n", 0}};
  for (const auto& [head, status] : cases) EXPECT_EQ(StatusOfHead(head), status) << head;
}

TEST(HttpMetricsTest, RepliesAreCountedByRouteClassAndStatus) {
  THttpMetrics metrics("t1");
  metrics.Served("ballot", "HTTP/1.1 200 OK\r\n", 0.002);
  metrics.Served("ballot", "HTTP/1.1 200 OK\r\n", 0.02);
  metrics.Served("ballot", "HTTP/1.1 503 Service Unavailable\r\n", 0.3);
  metrics.Served(nullptr, "HTTP/1.1 400 Bad Request\r\n", 0);
  // More classes than foreseen: the rest go to "other".
  std::vector<std::string> names;
  for (size_t i = 0; i < THttpMetrics::MaxRoutes + 3; ++i) names.push_back("r" + std::to_string(i));
  for (const std::string& n : names) metrics.Served(n.c_str(), "HTTP/1.1 200 OK\r\n", 0);
  const std::string text = ProgramMetrics().Exposition();
  for (const char* want :
       {"quorin_http_requests_total{server=\"t1\",route=\"ballot\",code=\"200\"} 2\n",
        "quorin_http_requests_total{server=\"t1\",route=\"ballot\",code=\"503\"} 1\n",
        "quorin_http_requests_total{server=\"t1\",route=\"other\",code=\"400\"} 1\n",
        "quorin_http_request_duration_seconds_bucket{server=\"t1\",route=\"ballot\",le=\"0.0025\"} "
        "1\n",
        "quorin_http_request_duration_seconds_bucket{server=\"t1\",route=\"ballot\",le=\"0.5\"} "
        "3\n",
        "quorin_http_request_duration_seconds_count{server=\"t1\",route=\"ballot\"} 3\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  // "other" and "ballot" took two places: all but the last four names have their own.
  const size_t own = THttpMetrics::MaxRoutes - 2;
  EXPECT_NE(text.find("route=\"r" + std::to_string(own - 1) + "\",code=\"200\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("route=\"r" + std::to_string(own) + "\""), std::string::npos);
  EXPECT_NE(text.find("quorin_http_requests_total{server=\"t1\",route=\"other\",code=\"200\"} 5\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorin
