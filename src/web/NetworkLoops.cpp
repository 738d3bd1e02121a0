/*
 * Runs the network threads, each with its own io context, acceptor and set of connections. A new
 * connection passes from Accept through Admit, which counts it by address under countMutex_, and
 * then stays on its loop's thread; other threads reach it by posting to that loop. The order is
 * Listen, Run, CloseAll, Join, with the handlers stopped between the last two.
 */
#include "NetworkLoops.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

#include "HttpConnection.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TNetworkLoops::TNetworkLoops(THttpConnectionHost& host, TLimits limits)
    : host_(host), limits_(limits), maxOpen_(limits.MaxOpen) {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, so the clamp ensures at least one loop, which Running
  // relies on.
  for (unsigned i = 0; i < std::clamp(cores, 1U, MaxThreads); ++i)
    loops_.push_back(std::make_unique<TNetworkLoop>());
}

TNetworkLoops::~TNetworkLoops() {
  CloseAll();
  Join();
}

void TNetworkLoops::Listen(const tcp::endpoint& at, int backlog) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // Each connection is given two descriptors, so 1000 left after the reserve allow at most 500.
    // The signed type matters: a limit below the reserve gives a negative room, which becomes 1.
    const auto room = (static_cast<int64_t>(files.rlim_cur) - ReservedDescriptors) / 2;
    maxOpen_ = static_cast<int>(std::clamp<int64_t>(room, 1, limits_.MaxOpen));
  }
  try {
    for (auto& loop : loops_) {
      loop->acceptor = std::make_unique<tcp::acceptor>(loop->io);
      loop->acceptor->open(at.protocol());
      loop->acceptor->set_option(tcp::acceptor::reuse_address(true));
      // The loops bind the same endpoint, which needs this option on every socket before its bind.
      if (loops_.size() > 1) {
        const int on = 1;
        if (::setsockopt(loop->acceptor->native_handle(), SOL_SOCKET, SO_REUSEPORT, &on,
                         sizeof on) != 0)
          throw std::runtime_error(std::string("SO_REUSEPORT: ") + std::strerror(errno));
      }
      loop->acceptor->bind(at);
      loop->acceptor->listen(backlog);
    }
  } catch (...) {
    for (auto& loop : loops_) loop->acceptor.reset();
    throw;
  }
}

void TNetworkLoops::Run() {
  for (auto& loop : loops_) {
    loop->io.restart();  // a last stop left it stopped
    // The pending accept gives run() work; without it the new thread would return at once.
    Accept(*loop);
    loop->thread = std::thread([l = loop.get(), this] {
      for (;;) {
        try {
          l->io.run();
          return;
        } catch (const std::exception& e) {
          host_.LoopException(e.what());
        }
      }
    });
  }
}

bool TNetworkLoops::Running() const {
  // Stays true after CloseAll until Join has joined the thread.
  return loops_.front()->thread.joinable();
}

void TNetworkLoops::Accept(TNetworkLoop& loop) {
  // The peer's address comes with the accepted connection (no extra call).
  loop.acceptor->async_accept(
      loop.peer, [this, &loop](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !loop.acceptor->is_open()) return;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
          // Accepting again at once would fail again and spin: the waiting
          // connections stay in the backlog meanwhile.
          loop.pause.expires_after(std::chrono::milliseconds(AcceptPauseMs));
          loop.pause.async_wait([this, &loop](const boost::system::error_code& e) {
            if (!e && loop.acceptor && loop.acceptor->is_open()) Accept(loop);
          });
          return;
        }
        if (!ec) {
          std::string address = loop.peer.address().to_string();
          // More than the host can hold, or than one client may hold: closed at once.
          if (Admit(address)) {
            ++open_;
            std::make_shared<THttpConnection>(*this, loop, std::move(socket), std::move(address))
                ->Start();
          } else {
            boost::system::error_code ignored;
            socket.close(ignored);
          }
        }
        // Only one accept is pending per loop, so loop.peer can be reused once the address has
        // been copied out.
        Accept(loop);
      });
}

// When the host is full, a newcomer gets in only at the cost of the busiest address, and only if
// that one holds at least two more. If the newcomer's address has 2 connections, a busiest with 3
// means refusal, while one with 4 loses a connection and both end at 3. Until the evicted one is
// gone the count exceeds maxOpen_, by no more than EvictionSlack.
bool TNetworkLoops::Admit(const std::string& address) {
  std::string busiest;
  {
    std::lock_guard guard(countMutex_);
    const auto unlimited = [this](const std::string& a) {
      return limits_.Unlimited && limits_.Unlimited(a);
    };
    const auto own = perAddress_.find(address);
    const int fromAddress = own == perAddress_.end() ? 0 : own->second;
    if (fromAddress >= limits_.MaxPerAddress && !unlimited(address)) return false;
    if (counted_ >= maxOpen_) {
      if (counted_ >= maxOpen_ + EvictionSlack) return false;
      auto most = perAddress_.end();
      for (auto it = perAddress_.begin(); it != perAddress_.end(); ++it)
        if ((most == perAddress_.end() || it->second > most->second) && !unlimited(it->first))
          most = it;
      if (most == perAddress_.end() || most->second <= fromAddress + 1) return false;
      busiest = most->first;
    }
    ++perAddress_[address];
    ++counted_;
  }
  if (!busiest.empty()) Evict(busiest);
  return true;
}

void TNetworkLoops::Evict(const std::string& address) {
  // Every loop looks; the first to find such a connection closes it.
  auto wanted = std::make_shared<std::atomic<int>>(1);
  for (auto& loop : loops_)
    asio::post(loop->io, [l = loop.get(), address, wanted] {
      if (wanted->load() <= 0) return;
      for (THttpConnection* c : l->connections)
        if (c->Address() == address && c->Reading()) {
          // Two loops may both pass the first test, but only the one whose fetch_sub returns 1
          // closes its connection.
          if (wanted->fetch_sub(1) > 0) c->Close();
          return;
        }
    });
}

void TNetworkLoops::Release(const std::string& address) {
  std::lock_guard guard(countMutex_);
  --counted_;
  // Dropping an address at zero keeps the map to those with open connections.
  if (auto it = perAddress_.find(address); it != perAddress_.end() && --it->second <= 0)
    perAddress_.erase(it);
}

void TNetworkLoops::CloseAll() {
  // Without running threads the posted work would not be done and the wait below would not end.
  // For the same reason this must not be called from a loop's thread.
  if (!Running()) return;
  std::vector<std::future<void>> closed;
  for (auto& loop : loops_) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(loop->io, [l = loop.get(), done] {
      boost::system::error_code ignored;
      if (l->acceptor) l->acceptor->close(ignored);
      l->pause.cancel();
      // Iterates over a copy so that closing may change the loop's own set.
      for (THttpConnection* c :
           std::vector<THttpConnection*>(l->connections.begin(), l->connections.end()))
        c->Close();
      done->set_value();
    });
  }
  for (auto& f : closed) f.wait();
}

void TNetworkLoops::Join() {
  for (auto& loop : loops_) {
    loop->io.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
  for (auto& loop : loops_) {
    // A stopped context runs nothing until restarted. With the threads joined, the leftover
    // handlers run here on the caller's thread, while the acceptor they may look at still exists.
    loop->io.restart();
    loop->io.poll();  // lets what the closing left behind go
    loop->acceptor.reset();
    loop->connections.clear();
  }
  std::lock_guard guard(countMutex_);
  counted_ = 0;
  perAddress_.clear();
}

}  // namespace quorin
