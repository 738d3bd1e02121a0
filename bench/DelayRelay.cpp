// bench_delay_relay: a TCP relay that holds every byte for a fixed time in
// each direction, so a database on loopback answers as one across a network
// would (this machine has no netem). Listens on 127.0.0.1:PORT and connects
// each client to a Unix socket or a TCP port; each direction keeps its
// order and is pipelined (the delay adds latency, not a limit on the rate).
//   bench_delay_relay LISTEN_PORT unix:/path/.s.PGSQL.5432|PORT DELAY_US
// Prints "ready" once it listens. Loopback only; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string target;
std::chrono::microseconds delay;

int Connect() {
  if (target.rfind("unix:", 0) == 0) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", target.c_str() + 5);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str())));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// One direction: a reader stamps each chunk, a writer sends it when due.
struct TDirection {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<Clock::time_point, std::string>> chunks;
  bool ended = false;
};

void Pump(int from, int to) {
  auto d = std::make_shared<TDirection>();
  std::thread writer([d, to] {
    for (;;) {
      std::unique_lock lock(d->mutex);
      d->ready.wait(lock, [&] { return d->ended || !d->chunks.empty(); });
      if (d->chunks.empty()) break;
      auto [due, bytes] = std::move(d->chunks.front());
      d->chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
    shutdown(to, SHUT_WR);
  });
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::lock_guard lock(d->mutex);
    d->chunks.emplace_back(Clock::now() + delay, std::string(buf, static_cast<size_t>(n)));
    d->ready.notify_one();
  }
  {
    std::lock_guard lock(d->mutex);
    d->ended = true;
  }
  d->ready.notify_one();
  writer.join();
}

void Serve(int client) {
  const int server = Connect();
  if (server < 0) {
    close(client);
    return;
  }
  std::thread back(Pump, server, client);
  Pump(client, server);
  back.join();
  close(client);
  close(server);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_delay_relay LISTEN_PORT unix:PATH|PORT DELAY_US\n");
    return 2;
  }
  target = argv[2];
  delay = std::chrono::microseconds(std::atol(argv[3]));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 128) != 0) {
    std::perror("bench_delay_relay");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, client).detach();
  }
}
