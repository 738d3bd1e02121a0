// Scripted ballots against a running server, for the work price's figures
// (bench/run.sh stage 8). Every ballot is a new connection without cookies;
// a challenge the site asks for is solved with OpenSSL's SHA-256 (the
// fastest native hashing at hand, as a bot would use), and the CPU time of
// the solving is measured per ballot.
//   bench_ballot_bots PORT bot SECONDS THREADS
//     a stuffing bot: THREADS threads, each ballot from the next of the 256
//     addresses of 127.0.7.0/24; beside it, a voter of 127.0.9.1 asks for a
//     challenge every 2 s and solves it. Prints, per 10 s, the bot's
//     accepted ballots and CPU per ballot, then the voter's levels.
//   bench_ballot_bots PORT (legit|today) SECONDS THREADS
//     legitimate voters: THREADS threads from 127.1.0.1 on, one address
//     each, each ballot loaded and posted as a page does; prints accepted
//     ballots a second. "legit" pays every ballot (from a stock of solved
//     challenges); "today" pays nothing, as before there was any work.
//   bench_ballot_bots PORT verify
//     the server's check of a solution, in process: microseconds each.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "site/BallotWork.h"

using namespace quorin;
using Clock = std::chrono::steady_clock;

namespace {

int port = 0;

// One request on a new connection from `from`; the reply's body ("" on failure).
std::string Post(const std::string& from, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  remote.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
  }
  ::close(fd);
  const size_t head = reply.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : reply.substr(head + 4);
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The nonces that meet `challenge`, found with OpenSSL's SHA-256: its
// low-level calls, which go straight to the block function (SHA-NI here);
// the one-shot SHA256() of OpenSSL 3 looks the algorithm up on every call
// and is four times slower.
std::string Solve(const std::string& challenge) {
  const auto parsed = TBallotWork::Parse(challenge);
  if (!parsed) return {};
  const uint32_t threshold = TBallotWork::Threshold(parsed->Level);
  unsigned char message[36], hash[32];
  SHA256(reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), message);
  std::string nonces;
  int found = 0;
  SHA256_CTX ctx;
  for (uint32_t nonce = 0; found < TBallotWork::Solutions; ++nonce) {
    message[32] = nonce >> 24, message[33] = nonce >> 16, message[34] = nonce >> 8,
    message[35] = nonce;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, message, sizeof message);
    SHA256_Final(hash, &ctx);
    const uint32_t head = (uint32_t{hash[0]} << 24) | (hash[1] << 16) | (hash[2] << 8) | hash[3];
    if (head < threshold) nonces += (found++ ? "," : "") + std::to_string(nonce);
  }
  return nonces;
}

struct TBallotCost {
  bool Accepted = false;
  int Level = 0;
  double Cpu = 0;  // seconds spent solving
};

// The ballot's fields with the work that pays `challenge` ("" for none).
std::string Paid(const std::string& challenge) {
  return challenge.empty() ? std::string()
                           : "&WorkChallenge=" + challenge + "&WorkNonces=" + Solve(challenge);
}

// A challenge for the poll from `from`, as the page asks for it.
std::string AskWork(const std::string& from) {
  return Post(from, "/BallotWork", "PollID=1");
}

// The reply of a ballot that counted starts with "您的" in GB18030.
bool Counted(const std::string& reply) {
  return reply.rfind("\xC4\xFA\xB5\xC4", 0) == 0;
}

// One ballot for the bench fixture's poll 1 (its first target, 1001) from
// `from`, paying what is asked.
TBallotCost Ballot(const std::string& from) {
  TBallotCost cost;
  const std::string challenge = AskWork(from);
  std::string body = "PollID=1&PollID-1=1001";
  if (!challenge.empty()) {
    const double start = ThreadCpu();
    body += "&WorkChallenge=" + challenge + "&WorkNonces=" + Solve(challenge);
    cost.Cpu = ThreadCpu() - start;
    cost.Level = TBallotWork::Parse(challenge) ? TBallotWork::Parse(challenge)->Level : 0;
  }
  cost.Accepted = Counted(Post(from, "/PostPoll", body));
  return cost;
}

struct TWindow {
  int Ballots = 0;
  double Cpu = 0;
  int64_t Levels = 0;
};

int Bot(double seconds, int threads) {
  const auto start = Clock::now();
  std::mutex mutex;
  std::vector<TWindow> windows(static_cast<size_t>(seconds / 10) + 1);
  std::atomic<unsigned> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> bots;
  for (int t = 0; t < threads; ++t)
    bots.emplace_back([&] {
      while (!stop) {
        const TBallotCost c = Ballot("127.0.7." + std::to_string(next++ % 256));
        const size_t w = std::chrono::duration<double>(Clock::now() - start).count() / 10;
        std::lock_guard lock(mutex);
        if (w >= windows.size() || !c.Accepted) continue;
        ++windows[w].Ballots;
        windows[w].Cpu += c.Cpu;
        windows[w].Levels += c.Level;
      }
    });
  std::vector<TBallotCost> voter;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    TBallotCost c;
    const std::string challenge = Post("127.0.9.1", "/BallotWork", "PollID=1");
    if (const auto parsed = TBallotWork::Parse(challenge)) {
      const double cpu = ThreadCpu();
      Solve(challenge);
      c = {true, parsed->Level, ThreadCpu() - cpu};
    }
    voter.push_back(c);
  }
  stop = true;
  for (auto& b : bots) b.join();
  for (size_t w = 0; w < windows.size(); ++w)
    if (windows[w].Ballots)
      std::printf("bot %zu-%zu s: %d ballots, %.3f s CPU each, level %.0f\n", w * 10, w * 10 + 10,
                  windows[w].Ballots, windows[w].Cpu / windows[w].Ballots,
                  double(windows[w].Levels) / windows[w].Ballots);
  int highest = 0;
  double worst = 0;
  for (const TBallotCost& c : voter) {
    highest = std::max(highest, c.Level);
    worst = std::max(worst, c.Cpu);
  }
  std::printf("voter of another range: %zu challenges, highest level %d, at most %.3f s CPU\n",
              voter.size(), highest, worst);
  return 0;
}

// Legitimate voters: the server's side of their ballots, without their
// browsers' CPU (which is theirs, not the server's, and here would take the
// server's two cores). Each ballot is what a page does: the ballot loaded
// (LoadPoll, whose reply carries the challenge), then posted, each on a new
// connection as the site closes every one. "legit" pays every ballot with
// a challenge of a stock solved before the timed part (each pays once).
int Legit(double seconds, int threads, bool paying) {
  constexpr int kStock = 150;
  std::atomic<int> accepted{0}, ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> voters;
  for (int t = 0; t < threads; ++t)
    voters.emplace_back([&, t] {
      const std::string from =
          "127.1." + std::to_string(t / 250) + "." + std::to_string(t % 250 + 1);
      std::vector<std::string> stock;
      for (int i = 0; i < kStock; ++i) {
        const std::string challenge = AskWork(from);
        if (paying) stock.push_back(Paid(challenge));
      }
      ++ready;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (size_t i = 0; !stop; ++i) {
        Post(from, "/LoadPoll", "PollID=1");
        const std::string paid = !paying ? "" : i < stock.size() ? stock[i] : Paid(AskWork(from));
        accepted += Counted(Post(from, "/PostPoll", "PollID=1&PollID-1=1001" + paid));
      }
    });
  while (ready < threads) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& v : voters) v.join();
  std::printf("%.0f\n", accepted / seconds);
  return 0;
}

int Verify() {
  const TBallotWork work("bench key");
  std::vector<std::string> challenges, solutions;
  for (int i = 0; i < 200; ++i) {
    challenges.push_back(work.Issue(1, 20, "127.0.0.0/24", 1800000000));
    solutions.push_back(Solve(challenges.back()));
  }
  const int rounds = 100;
  const auto start = Clock::now();
  int solved = 0;
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < challenges.size(); ++i)
      solved += work.Check(challenges[i], solutions[i], 1, "127.0.0.0/24", 20, 1800000000) ==
                TWorkCheck::Solved;
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                    (rounds * challenges.size());
  std::printf("%.2f us per check (%d of %zu solved)\n", us, solved, rounds * challenges.size());
  return solved == int(rounds * challenges.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_ballot_bots PORT (bot|legit|today) SECONDS THREADS | PORT verify\n");
    return 2;
  }
  port = std::atoi(argv[1]);
  const std::string mode = argv[2];
  if (mode == "verify") return Verify();
  if (argc != 5) return 2;
  const double seconds = std::atof(argv[3]);
  const int threads = std::atoi(argv[4]);
  if (mode == "bot") return Bot(seconds, threads);
  return Legit(seconds, threads, mode == "legit");
}
