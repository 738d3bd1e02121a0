/*
 * Runs the server as a real child process and puts it under a voting load, so that tests can kill
 * it and then compare the database with what clients were told. The load's threads count each
 * ballot before sending it and again once it is acknowledged, and those two counts bound what may
 * be stored. Process figures come from Linux's /proc, read by the child's process number.
 */
#include "QuorindProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "http/HttpClient.h"

namespace quorin::test {

// The threads start at once and hold a pointer to this object, so it must stay in place until Stop
// has joined them. They are the last member declared, so the counters and the stop flag exist
// before the first thread runs.
TBallotLoad::TBallotLoad(int clients, std::function<int(int, int)> portOf) {
  for (int c = 0; c < clients; ++c)
    clients_.emplace_back([this, c, portOf] {
      for (int n = 0; !stop_; ++n) {
        // Clients start on different targets and rotate: client 2 at ballot 3 picks 1 + 5 % 4 = 2.
        const int target = 1 + (c + n) % Targets;
        // Counted before the request goes out: a ballot stored by a server that died before
        // replying still falls within the upper bound.
        ++sent_[target];
        const THttpReply r =
            Post(portOf(c, n), "/PostPoll", "PollID=1&PollID-1=" + std::to_string(target));
        if (r.Status == 200 && r.Text().rfind("您的投票：", 0) == 0) ++acked_[target];
      }
    });
}

// A second call finds no joinable thread and does nothing, so the destructor may follow an
// explicit Stop.
void TBallotLoad::Stop() {
  stop_ = true;
  for (auto& t : clients_)
    if (t.joinable()) t.join();
}

// Call it after Stop, when the counters no longer move. With 100 sent and 98 acknowledged, 98 to
// 100 stored rows pass.
void TBallotLoad::Check(TDBQuorin& db) const {
  int total = 0;
  for (int t = 1; t <= Targets; ++t) {
    const int stored = static_cast<int>(db.QueryInt64(
        "select count(*) from JoinUser where PollID=1 and TargetID=?1", {int64_t{t}}));
    EXPECT_GE(stored, acked_[t].load()) << "lost votes for target " << t;
    EXPECT_LE(stored, sent_[t].load()) << "doubled votes for target " << t;
    total += acked_[t];
  }
  EXPECT_GT(total, 50);  // the load really voted
}

TServerProcess::TServerProcess(const std::filesystem::path& home, int port,
                               const std::string& passphrase) {
  // The load tests post many ballots a second from one address, which the
  // work price would rightly answer with challenges.
  if (!std::filesystem::exists(home / "Config.ini"))
    std::ofstream(home / "Config.ini") << "[Global]\r\nBallotWork=off\r\n";
  pid_ = ::fork();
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
  // Up to 1200 tries with 50 ms pauses, about a minute. The constructor then returns even without
  // an answer, so callers check for themselves.
  for (int i = 0; i < 1200 && Get(port, "/About.htm").Status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waiting for the child ensures it has ended before a test opens its database. Resetting the
// number makes a second call harmless, as kill with -1 would signal every process it may.
void TServerProcess::Kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The field is given with its colon. A line "VmRSS: 2048 kB" yields 2048 * 1024 = 2097152; a
// missing field or process yields 0.
int64_t TServerProcess::Status(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string name;
  int64_t kb = 0;
  while (in >> name) {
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
