/*
 * Turns what a host does into metrics labelled with its name. The constructor registers the
 * refusal and eviction counters. Served then takes each reply, finds its route class in a fixed
 * table, reads the status from the head, and adds to one counter and one latency histogram. Table
 * entries are made on first use and never removed, so later lookups need no lock. Watch adds
 * gauges that ask the host for its figures through callbacks.
 */
#include "HttpMetrics.h"

#include <cstring>

namespace quorin {

namespace {

TCounter& Refused(const std::string& server, const char* reason) {
  return ProgramMetrics().Counter("quorin_http_connections_refused_total",
                                  "Connections closed at once at the host's limits.",
                                  {{"server", server}, {"reason", reason}});
}

}  // namespace

// The counters are declared before server_, so they are initialized first and still see the name
// before it is moved from.
THttpMetrics::THttpMetrics(std::string server)
    : Evicted(ProgramMetrics().Counter(
          "quorin_http_connections_evicted_total",
          "Connections closed to make room for others (an idle one, or the busiest address's).",
          {{"server", server}})),
      RefusedAddress(Refused(server, "address_limit")),
      RefusedFull(Refused(server, "full")),
      RefusedQueue(Refused(server, "queue_full")),
      server_(std::move(server)) {
  RouteOf("other");  // the first: where classes beyond MaxRoutes go
}

int StatusOfHead(const std::string& head) noexcept {
  // "HTTP/1.1 200 OK"
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
  int status = 0;
  // The three digits follow the nine characters of "HTTP/1.1 ": for "HTTP/1.1 404 Not Found"
  // status grows 4, 40, 404.
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

THttpMetrics::TRoute& THttpMetrics::RouteOf(const char* route) {
  if (!route) route = "other";
  const size_t seen = routeCount_.load(std::memory_order_acquire);
  for (size_t i = 0; i < seen; ++i)
    if (routes_[i].key == route) return routes_[i];
  // The scan above compares pointers only. Under the lock the entries are looked at again, since
  // another thread may have added this class meanwhile, and by text too, so equal names at two
  // addresses share one entry.
  std::lock_guard lock(mutex_);
  const size_t count = routeCount_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i)
    if (routes_[i].key == route || std::strcmp(routes_[i].key, route) == 0) return routes_[i];
  if (count == MaxRoutes) return routes_[0];  // more classes than foreseen: "other"
  TRoute& made = routes_[count];
  made.key = route;
  made.latency = &ProgramMetrics().Histogram(
      "quorin_http_request_duration_seconds",
      "Time from a request's arrival (whole) to its reply's being handed to the network.",
      LatencyBuckets(), {{"server", server_}, {"route", route}});
  // Raised last, with release order: a reader that sees the new count also sees the entry's key
  // and histogram. If registering throws, the count stays and the slot is filled again next time.
  routeCount_.store(count + 1, std::memory_order_release);
  return made;
}

TCounter& THttpMetrics::CounterOf(TRoute& route, int status) {
  // Keeps the index within the 500 slots; a head without a status (0) counts as 500, while 404
  // uses slot 304.
  if (status < 100 || status > 599) status = 500;
  std::atomic<TCounter*>& slot = route.byStatus[static_cast<size_t>(status - 100)];
  if (TCounter* c = slot.load(std::memory_order_acquire)) return *c;
  TCounter& made = ProgramMetrics().Counter(
      "quorin_http_requests_total", "Requests answered, by route class and status.",
      {{"server", server_}, {"route", route.key}, {"code", std::to_string(status)}});
  slot.store(&made, std::memory_order_release);
  return made;
}

void THttpMetrics::Served(const char* route, const std::string& head, double seconds) noexcept {
  if (!MetricsOn()) return;
  try {
    TRoute& r = RouteOf(route);
    CounterOf(r, StatusOfHead(head)).Add();
    r.latency->Observe(seconds);
  } catch (...) {  // a metric is never worth a reply
  }
}

// The callbacks run for as long as the returned handles live, so the caller must drop the handles
// before whatever the callbacks refer to.
std::vector<TMetrics::THandle> THttpMetrics::Watch(std::function<double()> open,
                                                   std::function<double()> idle,
                                                   std::function<double()> streams) {
  const std::string help =
      "Connections open now: all, kept alive waiting for a request, held as event streams.";
  std::vector<TMetrics::THandle> handles;
  handles.push_back(ProgramMetrics().Read("quorin_http_connections", help, TMetrics::TType::Gauge,
                                          {{"server", server_}, {"state", "open"}},
                                          std::move(open)));
  handles.push_back(ProgramMetrics().Read("quorin_http_connections", help, TMetrics::TType::Gauge,
                                          {{"server", server_}, {"state", "idle"}},
                                          std::move(idle)));
  handles.push_back(ProgramMetrics().Read("quorin_http_connections", help, TMetrics::TType::Gauge,
                                          {{"server", server_}, {"state", "stream"}},
                                          std::move(streams)));
  return handles;
}

}  // namespace quorin
