/*
 * Forks a child that becomes the server, then polls it over HTTP until a page comes back. The pid
 * kept from the fork is what the signal and the /proc readers work on, so measurements must be
 * taken before Kill, which clears it.
 */
#include "ServerProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "HttpClient.h"

namespace quorin::test {

TServerProcess::TServerProcess(const std::filesystem::path& home, int port,
                               const std::string& passphrase) {
  pid_ = ::fork();
  // The environment is changed only in the child, leaving the test's own untouched. If exec fails,
  // _exit ends the child without running the test program's exit handlers.
  if (pid_ == 0) {
    ::setenv("QUORIN_DB_PASSPHRASE", passphrase.c_str(), 1);
    // Under AddressSanitizer freed memory is held back for a while; keep
    // that small so the server's own use shows.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      ::setenv("ASAN_OPTIONS", (std::string(asan) + ":quarantine_size_mb=16").c_str(), 1);
    const std::string p = std::to_string(port);
    ::execl(QUORIND_PATH, "quorind", "--home", home.c_str(), "--port", p.c_str(), "--demo",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 1200 && Get(port, "/About.htm").Status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void TServerProcess::Kill(int signal) {
  // kill() with -1 would signal every process it may reach, so a cleared pid must stop here; this
  // also makes the destructor's call harmless after an explicit Kill.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int64_t TServerProcess::Status(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string name;
  int64_t kb = 0;
  while (in >> name) {
    // The field name includes its colon, and the kernel gives kB: 2048 becomes 2097152 bytes.
    if (name == field) {
      in >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

int64_t TServerProcess::ResidentBytes() const {
  return Status("VmRSS:");
}

int64_t TServerProcess::PeakResidentBytes() const {
  return Status("VmHWM:");
}

int64_t TServerProcess::BytesRead() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
  std::string name;
  int64_t bytes = 0;
  while (in >> name >> bytes)
    if (name == "rchar:") return bytes;
  return 0;
}

}  // namespace quorin::test
