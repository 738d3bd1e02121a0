/*
 * Turns kernel accounting into metrics by registering one callback per figure; the memory,
 * descriptor and CPU callbacks ask the kernel again on each call and share no state. Page size and
 * start time cannot change while the process runs, so they are worked out once at registration and
 * captured by value. A memory or descriptor source that cannot be opened reads as 0.
 */
#include "ProcessMetrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorin {

namespace {

// Field `index` (from 1) of /proc/self/statm, in pages.
double StatmPages(int index) {
  std::ifstream in("/proc/self/statm");
  double v = 0;
  // Each pass overwrites v, so the last field read wins: with "5000 1200 ..." and index 2, v is
  // 5000, then 1200.
  for (int i = 0; i < index && in >> v; ++i) {
  }
  return v;
}

double OpenDescriptors() {
  std::error_code ec;
  double n = 0;
  // Passing ec to both the constructor and increment keeps errors from throwing; a failure ends
  // the loop with the count so far.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// When the process started, in seconds since 1970: the boot time plus the
// start tick of /proc/self/stat (field 22).
double StartTime() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in field 2 may itself hold blanks and parentheses, so fields are counted from
  // the last ')'; skipping it and the blank after it makes field 3 the first one read.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) ticks = std::stod(field);
  std::ifstream procStat("/proc/stat");
  std::string key;
  double boot = 0;
  while (procStat >> key)
    if (key == "btime") {
      procStat >> boot;
      break;
    }
  // Ticks count from boot: at 100 ticks a second, 250000 ticks put the start 2500 seconds after
  // it.
  return boot + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::vector<TMetrics::THandle> RegisterProcessMetrics(TMetrics& metrics) {
  using T = TMetrics::TType;
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  const double started = StartTime();
  std::vector<TMetrics::THandle> handles;
  handles.push_back(metrics.Read("process_resident_memory_bytes", "Resident memory size in bytes.",
                                 T::Gauge, {}, [page] { return StatmPages(2) * page; }));
  handles.push_back(metrics.Read("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                                 T::Gauge, {}, [page] { return StatmPages(1) * page; }));
  handles.push_back(metrics.Read("process_open_fds", "Number of open file descriptors.", T::Gauge,
                                 {}, OpenDescriptors));
  handles.push_back(
      metrics.Read("process_max_fds", "Maximum number of open file descriptors.", T::Gauge, {}, [] {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // The soft limit, which is the one the kernel enforces.
        return static_cast<double>(files.rlim_cur);
      }));
  handles.push_back(metrics.Read("process_cpu_seconds_total",
                                 "Total user and system CPU time spent in seconds.", T::Counter, {},
                                 CpuSeconds));
  handles.push_back(metrics.Read("process_start_time_seconds",
                                 "Start time of the process since unix epoch in seconds.", T::Gauge,
                                 {}, [started] { return started; }));
  return handles;
}

}  // namespace quorin
