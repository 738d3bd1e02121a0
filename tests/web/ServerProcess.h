// quorind in a child process, for tests that kill it or measure its memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorin::test {

class TServerProcess {
 public:
  // Starts quorind on the home folder and port (keyed with `passphrase`,
  // with a demo poll in a new vote database) and waits until it answers.
  TServerProcess(const std::filesystem::path& home, int port,
                 const std::string& passphrase = "crash test");
  ~TServerProcess() { Kill(9); }
  void Kill(int signal);
  pid_t Pid() const { return pid_; }
  // The process's resident memory now and at its peak (VmRSS, VmHWM), bytes.
  int64_t ResidentBytes() const;
  int64_t PeakResidentBytes() const;
  // The bytes the process has read so far, from files and sockets alike
  // (rchar of /proc/PID/io).
  int64_t BytesRead() const;

 private:
  int64_t Status(const char* field) const;
  pid_t pid_ = -1;
};

}  // namespace quorin::test
