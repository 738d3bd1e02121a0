/*
 * Accepts connections on several event loops, each with its own thread and sockets, and decides
 * which to keep when places run short. Accept takes a connection, Admit counts it and may pick
 * another to give way, and Release gives the place back. Work on a loop's connections is posted to
 * that loop, while the address counts and the idle queue are shared under countMutex_ and
 * idleMutex_, taken in that order when both are held. The calls go Listen, Run, CloseAll, Join;
 * Join drops the listeners, so running again starts with Listen.
 */
#include "NetworkLoops.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>

#include "ClientAddress.h"
#include "HttpConnection.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TNetworkLoops::TNetworkLoops(THttpConnectionHost& host, TLimits limits)
    : host_(host), limits_(limits), maxOpen_(limits.MaxOpen) {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into one
  // loop; 16 cores give MaxThreads, 4.
  for (unsigned i = 0; i < std::clamp(cores, 1U, MaxThreads); ++i)
    loops_.push_back(std::make_unique<TNetworkLoop>());
}

TNetworkLoops::~TNetworkLoops() {
  CloseAll();
  Join();
}

void TNetworkLoops::Listen(const std::vector<TListenSpec>& places, int backlog) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // 1024 descriptors leave (1024 - 256) * 3 / 4 = 576 connections, or MaxOpen if that is lower.
    // A limit under 256 makes room negative, and the clamp then allows one.
    const int64_t room = ConnectionsFor(static_cast<int64_t>(files.rlim_cur));
    maxOpen_ = static_cast<int>(std::clamp<int64_t>(room, 1, limits_.MaxOpen));
  }
  try {
    for (auto& loop : loops_)
      for (const TListenSpec& place : places) {
        auto listener = std::make_unique<TListener>(loop->io);
        tcp::acceptor& acceptor = listener->acceptor;
        listener->serving = place.Serving;
        acceptor.open(place.At.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        if (place.At.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true));
        // Several loops bind the same port, which needs this option on each socket before its
        // bind; without it the second loop's bind would fail.
        if (loops_.size() > 1) {
          const int on = 1;
          if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            throw std::runtime_error(std::string("SO_REUSEPORT: ") + std::strerror(errno));
        }
        acceptor.bind(place.At);
        acceptor.listen(backlog);
        loop->listeners.push_back(std::move(listener));
      }
  } catch (...) {
    for (auto& loop : loops_) loop->listeners.clear();
    throw;
  }
}

void TNetworkLoops::Run() {
  // OpenSSL writes to its sockets with write(), which raises SIGPIPE when
  // the client has gone; the error is handled where it is returned.
  std::signal(SIGPIPE, SIG_IGN);
  for (auto& loop : loops_) {
    loop->io.restart();  // a last stop left it stopped
    for (auto& listener : loop->listeners) Accept(*loop, *listener);
    loop->thread = std::thread([l = loop.get(), this] {
      for (;;) {
        try {
          // An exception does not stop the context, so run can simply be entered again. A normal
          // return means it was stopped or has no work left, and the thread ends.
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
  return loops_.front()->thread.joinable();
}

namespace {

// The peer as the host writes it: an IPv4 client of an IPv6 socket as IPv4.
std::string AddressText(const tcp::endpoint& peer) {
  const asio::ip::address a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

}  // namespace

void TNetworkLoops::Accept(TNetworkLoop& loop, TListener& listener) {
  // The peer's address comes with the accepted connection (no extra call).
  listener.acceptor.async_accept(
      listener.peer,
      [this, &loop, &listener](const boost::system::error_code& ec, tcp::socket socket) {
        // Not armed again once the acceptor is closed; a connection accepted just before is
        // dropped with its socket.
        if (ec == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
          // Accepting again at once would fail again and spin: the waiting
          // connections stay in the backlog meanwhile.
          listener.pause.expires_after(std::chrono::milliseconds(AcceptPauseMs));
          listener.pause.async_wait([this, &loop, &listener](const boost::system::error_code& e) {
            if (!e && listener.acceptor.is_open()) Accept(loop, listener);
          });
          return;
        }
        if (!ec) {
          // The next accept writes into listener.peer again, so it is read before Accept is called
          // below.
          std::string address = AddressText(listener.peer);
          // A trusted proxy is counted by its own address: it is never limited
          // nor made to give way, and its neighbours in its /64 are.
          std::string counted =
              limits_.Unlimited && limits_.Unlimited(address) ? address : CountedAddress(address);
          // More than the host can hold, or than one client may hold: closed at once.
          if (Admit(address, counted)) {
            ++open_;
            std::make_shared<THttpConnection>(*this, loop, std::move(socket), std::move(address),
                                              std::move(counted), listener.serving)
                ->Start();
          } else {
            boost::system::error_code ignored;
            socket.close(ignored);
          }
        }
        Accept(loop, listener);
      });
}

// The newcomer is counted before the connection it displaces has gone, so counted_ may pass
// maxOpen_ for a while, by EvictionSlack at most. The choice is made under the lock, the eviction
// after it.
bool TNetworkLoops::Admit(const std::string& address, const std::string& counted) {
  std::string busiest;
  bool dropIdle = false;
  {
    std::lock_guard guard(countMutex_);
    const auto unlimited = [this](const std::string& a) {
      return limits_.Unlimited && limits_.Unlimited(a);
    };
    const auto own = perAddress_.find(counted);
    const int fromAddress = own == perAddress_.end() ? 0 : own->second;
    if (fromAddress >= limits_.MaxPerAddress && !unlimited(address)) {
      if (limits_.Metrics) limits_.Metrics->RefusedAddress.Add();
      return false;
    }
    if (counted_ >= maxOpen_) {
      if (counted_ >= maxOpen_ + EvictionSlack) {
        if (limits_.Metrics) limits_.Metrics->RefusedFull.Add();
        return false;
      }
      if (std::lock_guard idle(idleMutex_); !idle_.empty()) {
        dropIdle = true;  // a connection nobody uses gives way first
      } else {
        auto most = perAddress_.end();
        for (auto it = perAddress_.begin(); it != perAddress_.end(); ++it)
          if ((most == perAddress_.end() || it->second > most->second) && !unlimited(it->first))
            most = it;
        // The busiest must hold at least two more than the newcomer's address, or the swap would
        // only trade their places. With 3 held by the newcomer, a busiest of 4 is refused (4 <= 3
        // + 1), while 5 gives way and both end at 4.
        if (most == perAddress_.end() || most->second <= fromAddress + 1) {
          if (limits_.Metrics) limits_.Metrics->RefusedFull.Add();
          return false;
        }
        busiest = most->first;
      }
    }
    ++perAddress_[counted];
    ++counted_;
  }
  if (dropIdle) EvictIdle();
  if (!busiest.empty()) Evict(busiest);
  return true;
}

void TNetworkLoops::Evict(const std::string& counted) {
  // Every loop looks; the first to find such a connection closes it.
  auto wanted = std::make_shared<std::atomic<int>>(1);
  for (auto& loop : loops_)
    asio::post(loop->io, [l = loop.get(), counted, wanted, metrics = limits_.Metrics] {
      if (wanted->load() <= 0) return;
      for (THttpConnection* c : l->connections)
        if (c->Counted() == counted && c->Reading()) {
          // Two loops may both have passed the check above; the first fetch_sub returns 1 and
          // closes, the other gets 0 and leaves its connection alone.
          if (wanted->fetch_sub(1) > 0) {
            if (metrics) metrics->Evicted.Add();
            c->Close();
          }
          return;
        }
    });
}

void TNetworkLoops::BecomeIdle(const std::shared_ptr<THttpConnection>& connection) {
  std::lock_guard guard(idleMutex_);
  // The connection keeps its place in the list, so EndIdle can erase it without a search; list
  // iterators stay valid while other entries come and go.
  connection->idleEntry_ = idle_.insert(idle_.end(), connection);
}

size_t TNetworkLoops::IdleConnections() {
  std::lock_guard guard(idleMutex_);
  return idle_.size();
}

void TNetworkLoops::EndIdle(THttpConnection& connection) {
  std::lock_guard guard(idleMutex_);
  if (!connection.idleEntry_) return;  // already taken by EvictIdle
  idle_.erase(*connection.idleEntry_);
  connection.idleEntry_.reset();
}

void TNetworkLoops::EvictIdle() {
  std::shared_ptr<THttpConnection> oldest;
  {
    std::lock_guard guard(idleMutex_);
    while (!oldest && !idle_.empty()) {
      oldest = idle_.front().lock();
      // Cleared along with the entry, so a later EndIdle does not erase it a second time. Entries
      // whose connection is already destroyed are just skipped.
      if (oldest) oldest->idleEntry_.reset();
      idle_.pop_front();
    }
  }
  // Closed on its own loop, unless a request came meanwhile.
  if (oldest)
    asio::post(oldest->loop_.io, [oldest, metrics = limits_.Metrics] {
      if (!oldest->Idle()) return;
      if (metrics) metrics->Evicted.Add();
      oldest->Close();
    });
}

// Each probe has a new number, which a loop stores when it gets to the task. After probe 8 a stuck
// loop still shows 7 and Answered is false; before the first probe both sides are 0 and it is
// true.
void TNetworkLoops::Probe() {
  const uint64_t n = ++probe_;
  for (auto& loop : loops_) asio::post(loop->io, [l = loop.get(), n] { l->answered = n; });
}

bool TNetworkLoops::Answered() const {
  const uint64_t n = probe_.load();
  return std::all_of(loops_.begin(), loops_.end(),
                     [n](const auto& loop) { return loop->answered.load() == n; });
}

void TNetworkLoops::Stall(std::chrono::milliseconds time) {
  if (!loops_.empty())
    asio::post(loops_.front()->io, [time] { std::this_thread::sleep_for(time); });
}

// Takes the same key Admit counted, or another address would keep the place. Entries that reach
// zero are erased, so the map holds only addresses with open connections.
void TNetworkLoops::Release(const std::string& counted) {
  std::lock_guard guard(countMutex_);
  --counted_;
  if (auto it = perAddress_.find(counted); it != perAddress_.end() && --it->second <= 0)
    perAddress_.erase(it);
}

void TNetworkLoops::CloseAll() {
  // Without threads nothing would run the posted tasks and the wait below would not end. For the
  // same reason this must not be called from a loop's own thread.
  if (!Running()) return;
  std::vector<std::future<void>> closed;
  for (auto& loop : loops_) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(loop->io, [l = loop.get(), done] {
      boost::system::error_code ignored;
      for (auto& listener : l->listeners) {
        listener->acceptor.close(ignored);
        listener->pause.cancel();
      }
      // Goes over a copy, as Close may take the connection out of the set.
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
    // stop makes run return even with work left. All threads are joined before the second pass,
    // which runs leftover handlers on the calling thread.
    loop->io.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
  for (auto& loop : loops_) {
    // poll returns at once on a stopped context, so it is restarted first.
    loop->io.restart();
    loop->io.poll();  // lets what the closing left behind go
    loop->listeners.clear();
    loop->connections.clear();
  }
  // Reset last, since the handlers run above may still release places.
  std::lock_guard guard(countMutex_);
  counted_ = 0;
  perAddress_.clear();
  std::lock_guard idle(idleMutex_);
  idle_.clear();
}

}  // namespace quorin
