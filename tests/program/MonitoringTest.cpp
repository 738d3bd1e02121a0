// The service manager's view of the server, read off the notification
// socket as systemd would (NOTIFY_SOCKET, WATCHDOG_USEC set by the test):
// READY=1 once the site listens, WATCHDOG=1 pings while every network
// thread answers, none while one is made to hang, and again after it; and
// /metrics on a listener of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "QuietUi.h"
#include "TestSupport.h"
#include "http/HttpClient.h"
#include "program/Monitoring.h"
#include "program/Program.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The notification socket, bound where NOTIFY_SOCKET says for the test's time.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "200000", 1);  // a ping every 100 ms
  }
  ~TNotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
  }
  // The next message within `wait`, or "".
  std::string Next(std::chrono::milliseconds wait) {
    timeval t{static_cast<time_t>(wait.count() / 1000),
              static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Waits (within a wide bound) for a message holding `what`.
  bool WaitFor(const std::string& what) {
    for (const auto end = TClock::now() + 30s; TClock::now() < end;)
      if (Next(1s).find(what) != std::string::npos) return true;
    return false;
  }
  // The pings that come within `time`.
  int PingsWithin(std::chrono::milliseconds time) {
    int pings = 0;
    for (const auto end = TClock::now() + time; TClock::now() < end;)
      if (Next(50ms).find("WATCHDOG=1") != std::string::npos) ++pings;
    return pings;
  }

 private:
  int fd_ = -1;
};

TEST(MonitoringTest, ReadyThenPingsThatStopWhileANetworkThreadHangs) {
  test::TTempDir home;
  const int metricsPort = test::FreePort();
  test::WriteFile(home.File("Config.ini"),
                  "[Global]\r\nMetricsListen=127.0.0.1:" + std::to_string(metricsPort) + "\r\n");
  TNotifySocket notify((home.Path() / "notify").string());
  TStartUpOptions options;
  options.Home = home.Path();
  options.Port = test::FreePort();
  options.StartService = true;
  test::TQuietUi ui;
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  {
    TMonitoring monitoring(program, "", ui);
    EXPECT_EQ(monitoring.MetricsUrl(),
              "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics");
    monitoring.Ready();
    const std::string ready = notify.Next(10s);
    EXPECT_EQ(ready.rfind("READY=1\nSTATUS=Serving on port " + std::to_string(*options.Port), 0),
              0U)
        << ready;
    ASSERT_TRUE(notify.WaitFor("WATCHDOG=1"));
    // The metrics listener serves them, and nothing else.
    const test::THttpReply metrics = test::Get(metricsPort, "/metrics");
    EXPECT_EQ(metrics.Status, 200);
    EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics.Body.find("\nquorin_ballots_total{outcome=\"accepted\"} 0\n"),
              std::string::npos);
    EXPECT_EQ(test::Get(metricsPort, "/").Status, 404);

    // One network thread hangs for 4 s: after the round under way, no ping.
    program.Server()->StallLoop(4000ms);
    notify.PingsWithin(600ms);
    EXPECT_EQ(notify.PingsWithin(1500ms), 0);
    // It answers again, and so do the pings.
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1"));
    monitoring.Stopping();
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
  }
  program.ShutDown(false);
}

}  // namespace
}  // namespace quorin
