// The host's network threads (part of THttpServerBase, not used elsewhere).
// One thread per core, up to MaxThreads, each with its own Boost.Asio event
// loop and its own listening socket on the shared port (SO_REUSEPORT), so
// the kernel spreads new connections over them and no loop waits for
// another. A loop accepts connections, reads their requests and writes
// their replies (THttpConnection); a whole request goes to the host
// (THttpConnectionHost), which answers it at once or hands it to a handler.
//
// Admission: a new connection from an address that holds its limit is
// closed at once. When all the host may hold are open (the limit given, or
// what the descriptor limit allows: three quarters of the descriptors
// beside the reserve, the rest kept for the files replies send, as most
// connections send none), a newcomer from an address holding fewer than the
// busiest one is admitted and one connection of the busiest address that is
// still sending its request is closed instead, so a few addresses cannot
// lock everybody else out; otherwise (up to EvictionSlack over the limit
// while closings are under way) the newcomer is closed at once. The counts
// are kept across the loops under one mutex. When accepting fails for want
// of descriptors or memory, the loop pauses AcceptPauseMs instead of
// spinning.
//
// Threads: Listen, Run and Stop are for the host's controlling thread;
// everything a connection does happens on its loop's thread.
#pragma once

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpCodec.h"
#include "HttpMetrics.h"
#include "RequestReader.h"

namespace quorin {

class THttpConnection;

// What the connections ask of the host.
class THttpConnectionHost {
 public:
  virtual ~THttpConnectionHost() = default;
  // Answers on the network thread, from memory alone, when it can: true
  // with `out` set; false when a handler must take the request.
  virtual bool AnswerAtOnce(const TRawRequest& request, const std::string& address,
                            THttpOutgoing& out) = 0;
  // Hands a whole request to a handler, which replies through
  // THttpConnection::Send; false when none can take it (the connection is
  // then closed).
  virtual bool Queue(std::shared_ptr<THttpConnection> connection, TRawRequest request) = 0;
  // An exception escaped a network thread's loop (the loop goes on).
  virtual void LoopException(const std::string& message) = 0;
};

// How the connections of one listener are served.
struct TServing {
  bool Tls = false;        // a TLS handshake first (TLimits::TlsContext)
  bool KeepAlive = false;  // the connection stays open between requests
  // Above 0: every request is answered with a redirect to HTTPS on this port.
  int RedirectToTlsPort = 0;
  // Above 0: replies carry Strict-Transport-Security with this max-age.
  int64_t HstsSeconds = 0;
};

// Where to listen and how to serve there.
struct TListenSpec {
  boost::asio::ip::tcp::endpoint At;
  TServing Serving;
};

// One listening socket of a loop.
struct TListener {
  explicit TListener(boost::asio::io_context& io) : acceptor(io), pause(io) {}
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer pause;      // between failed accepts
  boost::asio::ip::tcp::endpoint peer;  // of the connection being accepted
  TServing serving;
};

// One network thread with its loop, listeners and connections.
struct TNetworkLoop {
  static constexpr size_t ReadPiece = 16 * 1024;  // a whole TLS record
  boost::asio::io_context io{1};                  // run by one thread
  std::vector<std::unique_ptr<TListener>> listeners;
  // What a connection reads goes here and straight into its request
  // reader: reads complete on this thread one at a time, so one buffer
  // serves every connection of the loop (an idle one holds none).
  std::vector<char> readBuffer = std::vector<char>(ReadPiece);
  std::thread thread;
  std::set<THttpConnection*> connections;  // this loop's thread only
  // What this loop's held streams are written through; made by the first
  // (this loop's thread only).
  std::shared_ptr<THttpStreamLoop> streams;
  std::atomic<uint64_t> answered{0};  // the last probe this loop ran (Probe)
};

class TNetworkLoops {
 public:
  static constexpr unsigned MaxThreads = 4;
  static constexpr int EvictionSlack = 64;
  static constexpr int AcceptPauseMs = 100;
  // Descriptors kept for everything but connections (databases, log, listeners).
  static constexpr int ReservedDescriptors = 256;
  // Of the other descriptors, three quarters are for connections, the rest
  // for the files of file replies (a file that finds none is answered 503).
  static int64_t ConnectionsFor(int64_t descriptors) {
    return (descriptors - ReservedDescriptors) * 3 / 4;
  }
  // The descriptor limit that holds `connections` by that rule.
  static int64_t DescriptorsFor(int64_t connections) {
    return (connections * 4 + 2) / 3 + ReservedDescriptors;
  }

  struct TLimits {
    int MaxOpen;        // open connections in all
    int MaxPerAddress;  // open connections from one address
    int ReceiveTimeoutMs;
    int WriteIdleMs;
    int KeepAliveIdleMs = 5000;          // a kept connection waits this long for a request
    int MaxRequestsPerConnection = 100;  // then it is closed after its reply
    size_t MaxBodyBytes = TRequestReader::MaxBodyBytes;  // larger bodies get 413
    // With a judge: each request's own limit, and whether its body goes to
    // a file, from its head and the client's address (called on the
    // network thread: it must not wait).
    std::function<TRequestReader::TBodyPlan(const TRawRequest&, const std::string&)> BodyLimit = {};
    // A request allowed a body over TRequestReader::MaxBodyBytes gets this
    // long from its start instead of ReceiveTimeoutMs (0: no longer).
    int LargeBodyTimeoutMs = 0;
    // With a TLS listener: the context a new connection takes (TlsContext.h).
    std::function<std::shared_ptr<boost::asio::ssl::context>()> TlsContext = {};
    // Connections from Unlimited addresses start with a PROXY protocol
    // header naming their client (ProxyHeader.h).
    bool ProxyProtocol = false;
    // Addresses held to no per-address limit and never given way (trusted
    // proxies: their connections are many clients'); none when empty.
    std::function<bool(const std::string&)> Unlimited = {};
    // Where refusals and evictions are counted (none when null).
    THttpMetrics* Metrics = nullptr;
  };

  TNetworkLoops(THttpConnectionHost& host, TLimits limits);
  ~TNetworkLoops();  // stops what runs
  TNetworkLoops(const TNetworkLoops&) = delete;
  TNetworkLoops& operator=(const TNetworkLoops&) = delete;

  // Binds and listens on every loop's socket for each place (backlog as
  // given; an IPv6 address takes IPv6 alone); throws std::exception when
  // that fails, with no listener left open.
  void Listen(const std::vector<TListenSpec>& places, int backlog);
  // Starts accepting, a thread per loop; SIGPIPE is ignored from here on.
  void Run();
  bool Running() const;
  // Closes the listeners and every connection and waits until that is done
  // (after it no request reaches the host any more).
  void CloseAll();
  // Stops the threads; what the closing left behind (replies handlers sent
  // meanwhile) is let go. Call after CloseAll and after the handlers ended.
  void Join();

  THttpConnectionHost& Host() { return host_; }
  const TLimits& Limits() const { return limits_; }
  // Connections open now, counted from accept to their end.
  int OpenConnections() const { return open_.load(); }
  // The most connections admitted at once (the limit given, or fewer when
  // the descriptor limit is lower); set by Listen.
  int MaxOpen() const { return maxOpen_; }
  // Kept-alive connections waiting for their next request now. A
  // connection joins the idle queue after its reply's last write returns,
  // so a client may read that reply a moment before: idle order is the
  // order the host finished replying, not the order clients saw replies.
  size_t IdleConnections();

  // Asks every loop to answer (a task each); Answered: whether all ran the
  // last such task, i.e. none is stuck (the service's watchdog). Any thread.
  void Probe();
  bool Answered() const;
  // Makes one loop run nothing else for `time` (tests of the watchdog).
  void Stall(std::chrono::milliseconds time);

  // For THttpConnection: it ends, or it gave its place back.
  void Release(const std::string& counted);
  void Gone() { --open_; }
  // For THttpConnection: it holds a stream now, or no longer.
  void StreamBegan() { ++streams_; }
  void StreamEnded() { --streams_; }
  // Connections held as event streams now.
  int Streams() const { return streams_.load(); }
  // For THttpConnection: it waits idle for its next request (queued after
  // the others), or stops waiting.
  void BecomeIdle(const std::shared_ptr<THttpConnection>& connection);
  void EndIdle(THttpConnection& connection);

 private:
  void Accept(TNetworkLoop& loop, TListener& listener);
  // `counted`: the key the address is counted by (CountedAddress).
  bool Admit(const std::string& address, const std::string& counted);
  // Closes one connection counted as `counted` still sending its request,
  // on whichever loop has one.
  void Evict(const std::string& counted);
  // Closes the longest idle kept-alive connection.
  void EvictIdle();

  THttpConnectionHost& host_;
  const TLimits limits_;
  std::atomic<int> open_{0};
  std::atomic<int> streams_{0};
  std::atomic<uint64_t> probe_{0};
  std::mutex idleMutex_;
  std::list<std::weak_ptr<THttpConnection>> idle_;  // the longest idle first
  int maxOpen_;
  std::mutex countMutex_;
  int counted_ = 0;
  std::map<std::string, int> perAddress_;
  // Last: its loops may end connections, which count above, as they go.
  std::vector<std::unique_ptr<TNetworkLoop>> loops_;
};

}  // namespace quorin
