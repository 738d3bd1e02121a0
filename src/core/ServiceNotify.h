// The service manager's notification protocol (sd_notify(3), without
// libsystemd): states such as "READY=1", "STATUS=...", "WATCHDOG=1" sent as
// one datagram to the AF_UNIX socket NOTIFY_SOCKET names (a path, or an
// abstract name after "@"). Without NOTIFY_SOCKET nothing is sent.
//
// Thread-safe; never raises.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorin {

// Sends the state lines; false when there is no socket or it failed.
bool NotifyService(const std::string& state) noexcept;

// How often the service manager wants a WATCHDOG=1: WATCHDOG_USEC, when set
// for this process (WATCHDOG_PID absent or ours); none otherwise.
std::optional<std::chrono::microseconds> WatchdogInterval() noexcept;

// "MONOTONIC_USEC=..." for a reload's notification: the monotonic clock now.
std::string MonotonicUsec();

}  // namespace quorin
