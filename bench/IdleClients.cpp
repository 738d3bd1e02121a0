// bench_idle_clients: holds many kept-alive connections to a server, as
// browsers between page views do, and times one visitor meanwhile.
// Usage: bench_idle_clients PORT COUNT SECONDS [tls]
// Opens COUNT connections (at most 200 handshakes at a time, from 50
// loopback addresses 127.0.1.1-50 so that no per-address limit is met),
// each sending "GET /" and then again every 3 s (under the server's 5 s
// idle time-out: in between it is idle). Prints "ready N" once N have had a
// reply, then "visitor_ms T" for a new connection's first reply, holds the
// connections SECONDS more and exits. A connection the server ends is
// counted in "lost".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";

struct TShared {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  tcp::endpoint server;
  bool useTls = false;
  int count = 0;
  std::atomic<int> started{0}, replied{0}, lost{0};
};

// One reply on the stream (head, then Content-Length bytes).
template <class Stream>
asio::awaitable<void> ReadReply(Stream& stream, std::string& buffered) {
  const size_t head = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffered),
                                                      "\r\n\r\n", asio::use_awaitable);
  const size_t at = buffered.find("Content-Length: ");
  const size_t length = at < head ? std::stoul(buffered.substr(at + 16)) : 0;
  if (buffered.size() < head + length)
    co_await asio::async_read(stream, asio::dynamic_buffer(buffered),
                              asio::transfer_exactly(head + length - buffered.size()),
                              asio::use_awaitable);
  buffered.erase(0, head + length);
}

template <class Stream>
asio::awaitable<void> Converse(TShared& s, Stream& stream, bool first) {
  std::string buffered;
  asio::steady_timer pause(s.io);
  for (;;) {
    co_await asio::async_write(stream, asio::buffer(kRequest), asio::use_awaitable);
    co_await ReadReply(stream, buffered);
    if (first) {
      first = false;
      if (++s.replied == s.count) std::printf("ready %d\n", s.count), std::fflush(stdout);
      co_return;  // the opener goes on; the caller keeps the connection
    }
    pause.expires_after(std::chrono::seconds(3));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Opens one connection from `from`, gets its first reply, then keeps it.
asio::awaitable<void> Client(TShared& s, asio::ip::address from, std::shared_ptr<int> slot) {
  tcp::socket socket(s.io);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(from, 0));
  co_await socket.async_connect(s.server, asio::use_awaitable);
  if (s.useTls) {
    auto stream = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket), s.tls);
    co_await stream->async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_await Converse(s, *stream, true);
    slot.reset();  // the next opener may start
    co_await Converse(s, *stream, false);
  } else {
    co_await Converse(s, socket, true);
    slot.reset();
    co_await Converse(s, socket, false);
  }
}

void StartNext(TShared& s);

void Opened(TShared& s, std::exception_ptr error) {
  if (error) ++s.lost;
}

// An opener: starts a client and, when its first reply is in, the next.
void StartNext(TShared& s) {
  const int n = s.started++;
  if (n >= s.count) return;
  auto from = asio::ip::make_address_v4("127.0.1." + std::to_string(1 + n % 50));
  // The slot's release starts the next client.
  auto slot = std::shared_ptr<int>(new int(0), [&s](int* p) {
    delete p;
    asio::post(s.io, [&s] { StartNext(s); });
  });
  asio::co_spawn(s.io, Client(s, from, std::move(slot)),
                 [&s](std::exception_ptr e) { Opened(s, e); });
}

asio::awaitable<void> Visitor(TShared& s, double& ms) {
  const auto start = Clock::now();
  tcp::socket socket(s.io);
  co_await socket.async_connect(s.server, asio::use_awaitable);
  std::string buffered;
  const std::string last = "GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  if (s.useTls) {
    ssl::stream<tcp::socket> stream(std::move(socket), s.tls);
    co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_await asio::async_write(stream, asio::buffer(last), asio::use_awaitable);
    co_await ReadReply(stream, buffered);
  } else {
    co_await asio::async_write(socket, asio::buffer(last), asio::use_awaitable);
    co_await ReadReply(socket, buffered);
  }
  ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_idle_clients PORT COUNT SECONDS [tls]\n");
    return 2;
  }
  TShared s;
  s.server = tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(std::atoi(argv[1])));
  s.count = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  s.useTls = argc > 4 && std::string(argv[4]) == "tls";
  s.tls.set_verify_mode(ssl::verify_none);
  for (int i = 0; i < 200; ++i) StartNext(s);
  std::thread loop([&s] {
    auto guard = asio::make_work_guard(s.io);
    s.io.run();
  });
  while (s.replied < s.count && s.replied + s.lost < s.count)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // all idle at least once
  double ms = -1;
  asio::co_spawn(s.io, Visitor(s, ms), asio::detached);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (ms < 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("visitor_ms %.1f\n", ms);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("lost %d\n", s.lost.load());
  std::fflush(stdout);
  std::_Exit(0);  // the connections go with the process
}
