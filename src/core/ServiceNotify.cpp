/*
 * Reads what the service manager put in the environment and answers it with datagrams; each call
 * looks its variables up afresh and each notification opens its own socket, so no state passes
 * between calls.
 */
#include "ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorin {

bool NotifyService(const std::string& state) noexcept {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if (length >= sizeof to.sun_path || (name[0] != '/' && name[0] != '@')) return false;
  std::memcpy(to.sun_path, name, length);
  if (name[0] == '@') to.sun_path[0] = '\0';  // the abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // An abstract name is delimited by the address length alone, so the unused zero bytes of
  // sun_path must stay out: "@abc" counts 4 bytes past the offset.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), size);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> WatchdogInterval() noexcept {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return std::nullopt;
  // Child processes can inherit these variables; the id check keeps one from adopting a watchdog
  // meant for its parent.
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid && *pid && std::atol(pid) != ::getpid())
    return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(usec, &end, 10);
  // Trailing text voids the value: "30000000" gives 30 seconds, "30s" gives none.
  if (*end != '\0' || value <= 0) return std::nullopt;
  return std::chrono::microseconds(value);
}

std::string MonotonicUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 12 s and 345678901 ns give 12345678.
  return "MONOTONIC_USEC=" +
         std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

}  // namespace quorin
