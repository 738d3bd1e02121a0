// quorind in a child process, for tests that kill it or measure its memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin::test {

// Anonymous ballots for the demo poll's targets from several client
// threads, the n-th ballot of client c sent to the port portOf(c, n), until
// Stop; then Check holds the database to what the servers acknowledged.
class TBallotLoad {
 public:
  static constexpr int Targets = 4;  // the demo poll's targets are 1..4
  TBallotLoad(int clients, std::function<int(int client, int n)> portOf);
  ~TBallotLoad() { Stop(); }
  void Stop();
  // Every target has at least the rows acknowledged and at most those sent
  // (nothing lost, nothing doubled), and the load really voted.
  void Check(TDBQuorin& db) const;

 private:
  std::atomic<int> sent_[Targets + 1] = {}, acked_[Targets + 1] = {};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> clients_;
};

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
