// How the server is watched from outside: /metrics for Prometheus (on the
// administration's listener, or on a listener of its own that serves
// nothing else: Config.ini's MetricsListen, HostSettings.h), and the
// service manager's notifications (ServiceNotify.h): READY=1 once the
// listeners are bound and the database open, a STATUS= line, and
// WATCHDOG=1 every half of the watchdog's interval while every network
// thread answers and the vote writer is not stuck in one batch; a stuck one
// stops the pings, and the service manager restarts the service.
//
// Threads: Start and the destructor on the program's thread; the watchdog
// runs a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Metrics.h"
#include "http/HttpServer.h"

namespace quorin {

class TProgram;
class TProgramUi;

// A metrics exposition as the reply (GET or HEAD; others 405).
void MetricsReply(const TRequest& request, TReply& reply);

// A listener of its own for /metrics (plain HTTP; everything else 404).
class THttpServerMetrics : public THttpServerBase {
 public:
  ~THttpServerMetrics() override { StopServer(); }

 protected:
  void CommandGet(TRequest& request, TReply& reply) override;
  void ServerException(const std::string& message) override;
};

// Pings the service manager while the program's service is alive.
class TServiceWatchdog {
 public:
  // How long a vote batch may take before the writer counts as stuck.
  static constexpr std::chrono::seconds StuckBatch{20};
  TServiceWatchdog(TProgram& program, std::chrono::microseconds interval);
  ~TServiceWatchdog();  // stops the thread
  TServiceWatchdog(const TServiceWatchdog&) = delete;
  TServiceWatchdog& operator=(const TServiceWatchdog&) = delete;

 private:
  void Run();
  TProgram& program_;
  const std::chrono::microseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

class TMonitoring {
 public:
  // Serves the metrics where MetricsListen says (a warning for the
  // administrator when it cannot: the site runs all the same), counts
  // nothing when nothing serves them, and starts the watchdog when the
  // service manager asked for one. `adminAddress`: where the
  // administration listens ("https://127.0.0.1:8081"; "" when it does not),
  // the default place of /metrics.
  TMonitoring(TProgram& program, const std::string& adminAddress, TProgramUi& ui);
  ~TMonitoring();
  TMonitoring(const TMonitoring&) = delete;
  TMonitoring& operator=(const TMonitoring&) = delete;

  // Where /metrics is served ("http://127.0.0.1:9464/metrics"; "" when nowhere).
  const std::string& MetricsUrl() const { return url_; }
  // READY=1 (after a reload too) with the one-line status.
  void Ready();
  // Around reloading the settings (SIGHUP).
  void Reloading();
  void Stopping();

 private:
  TProgram& program_;
  std::unique_ptr<THttpServerMetrics> own_;
  std::vector<TMetrics::THandle> process_;
  std::unique_ptr<TServiceWatchdog> watchdog_;
  std::string url_;
};

// Whether /metrics is served on the administration's listener.
bool MetricsOnAdministration(const std::string& metricsListen);

}  // namespace quorin
