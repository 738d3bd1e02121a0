/*
 * Publishes the program's metrics over HTTP and its health to the service manager. On construction
 * TMonitoring settles on one place for /metrics or none, and counting is switched on only if there
 * is one. A watchdog thread then judges the vote server and its writer once per round, and its
 * pings carry the same status line that Ready sends.
 */
#include "Monitoring.h"

#include "HostSettings.h"
#include "Program.h"
#include "core/Log.h"
#include "core/ProcessMetrics.h"
#include "core/ServiceNotify.h"
#include "site/BallotMetrics.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

namespace quorin {

void MetricsReply(const TRequest& request, TReply& reply) {
  reply.Route = "metrics";
  // Plain text stands for the 405 answer; a GET or HEAD replaces it with the exposition's own type
  // below.
  reply.ContentType = "text/plain; charset=utf-8";
  reply.TextAsIs = true;
  reply.Headers.emplace_back("Cache-Control", "no-store");
  if (request.Method != "GET" && request.Method != "HEAD") {
    reply.Status = 405;
    reply.Headers.emplace_back("Allow", "GET, HEAD");
    return;
  }
  reply.ContentType = MetricsContentType;
  reply.Text = ProgramMetrics().Exposition();
}

void THttpServerMetrics::CommandGet(TRequest& request, TReply& reply) {
  if (request.Path == "/metrics") return MetricsReply(request, reply);
  reply.Status = 404;
  reply.ContentType = "text/plain; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = "/metrics\n";
}

void THttpServerMetrics::ServerException(const std::string& message) {
  Log("Metrics listener: " + message);
}

bool MetricsOnAdministration(const std::string& metricsListen) {
  return metricsListen.empty();
}

// ---- the watchdog ----

TServiceWatchdog::TServiceWatchdog(TProgram& program, std::chrono::microseconds interval)
    : program_(program), every_(interval / 2), thread_([this] { Run(); }) {}

TServiceWatchdog::~TServiceWatchdog() {
  {
    // Set under the mutex, so the change cannot slip in between the thread's test of stop_ and its
    // going to sleep, which would delay the join by a whole round.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

namespace {

// The one line the service manager shows (systemctl status).
std::string StatusLine(TProgram& program) {
  THttpServerVote* server = program.Server();
  if (!server || !server->IsActive()) return "The voting service is stopped";
  std::string line = "Serving on port " + std::to_string(server->Port()) + ": " +
                     std::to_string(server->OpenConnections()) + " connections open";
  // Counted only while the metrics are.
  if (MetricsOn())
    line += ", " + std::to_string(TBallotMetrics::Get().Accepted.Value()) + " ballots accepted";
  return line;
}

}  // namespace

void TServiceWatchdog::Run() {
  // Sent before the first wait, so the first round already has a probe to judge.
  if (THttpServerVote* server = program_.Server()) server->ProbeLoops();
  std::unique_lock lock(mutex_);
  // True only once stop_ is set; a timeout gives false and runs one round. With a 30 s interval
  // that is every 15 s, so one late ping does not yet cost a restart.
  while (!wake_.wait_for(lock, every_, [this] { return stop_; })) {
    // Fetched anew each round, since either may be null; a missing one counts as alive. The
    // pointers are borrowed, so this thread must end before the program frees its server and
    // service.
    THttpServerVote* server = program_.Server();
    TWebService* service = program_.Service();
    // Every network thread ran the last probe, and no vote batch hangs.
    const bool alive = (!server || server->LoopsAnswered()) &&
                       (!service || !service->Writer().StuckFor(StuckBatch));
    if (alive) NotifyService("WATCHDOG=1\nSTATUS=" + StatusLine(program_));
    // The next probe goes out after the last was judged, giving the network threads a full round
    // to answer.
    if (server) server->ProbeLoops();
  }
}

// ---- the whole ----

TMonitoring::TMonitoring(TProgram& program, const std::string& adminAddress, TProgramUi& ui)
    : program_(program) {
  TMetricsListen listen;
  std::string error;
  if (!ParseMetricsListen(program.Config().MetricsListen(), program.ServicePort(), listen, error)) {
    Log(error);
    ui.ShowWarning(error);
  } else if (listen.Own.Port != 0) {
    own_ = std::make_unique<THttpServerMetrics>();
    own_->MeasureAs("metrics");
    own_->SetBinding(listen.Own.Address, listen.Own.Port, 0);
    own_->SetMaxOpenConnections(32);
    THostOptions options;
    options.KeepAlive = true;  // Prometheus keeps its connection
    own_->SetHostOptions(options);
    if (own_->StartServer()) {
      // Built from the configured text, not from Own.Address, which has lost the brackets an IPv6
      // URL needs.
      url_ = "http://" + program.Config().MetricsListen() + "/metrics";
      LogEvent(TLogLevel::Info, "listening", "Metrics listening on " + url_,
               {{"listener", "metrics"}, {"address", url_}});
    } else {
      // url_ stays empty, so counting goes off below; there is no falling back to the
      // administration's listener.
      own_.reset();
      const std::string warning =
          "指标无法在 " + program.Config().MetricsListen() + " 上监听（见日志）";
      Log(warning);
      ui.ShowWarning(warning);
    }
  } else if (!listen.Off && !adminAddress.empty()) {
    url_ = adminAddress.back() == '/' ? adminAddress + "metrics" : adminAddress + "/metrics";
  }
  // Nothing serves them: nothing is counted either.
  SetMetricsOn(!url_.empty());
  // Registered only when something serves them; the handles are kept as long as this object.
  if (!url_.empty()) process_ = RegisterProcessMetrics(ProgramMetrics());
  if (const auto interval = WatchdogInterval())
    watchdog_ = std::make_unique<TServiceWatchdog>(program, *interval);
}

TMonitoring::~TMonitoring() {
  // The order matters: the pings end first, then the listener, both before the members go. Left to
  // reverse declaration order, process_ would be released while own_ could still be answering a
  // scrape.
  watchdog_.reset();
  own_.reset();
}

void TMonitoring::Ready() {
  NotifyService("READY=1\nSTATUS=" + StatusLine(program_));
}

void TMonitoring::Reloading() {
  // The service manager regards the reload as running until the next READY=1, so Ready must
  // follow.
  NotifyService("RELOADING=1\n" + MonotonicUsec() + "\nSTATUS=Reloading the settings");
}

void TMonitoring::Stopping() {
  NotifyService("STOPPING=1\nSTATUS=Stopping");
}

}  // namespace quorin
