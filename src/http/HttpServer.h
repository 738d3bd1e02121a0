// THttpServerBase: the embedded HTTP server of the voting site. Network
// threads (NetworkLoops.h: one per core, up to four) accept connections and
// read requests; a request is answered on its network thread when the site
// can from memory alone (CommandGetAtOnce), else handed to one of the
// MaxConnections handler threads (HandlerPool.h) once it has arrived whole,
// and the reply (a file in pieces, never whole in memory) is written by the
// network thread again, so no client holds a handler while it sends or reads
// slowly. Up to ListenQueue whole requests wait for a handler; beyond that,
// and beyond MaxConnectionsPerAddress connections from one address, a
// connection is closed at once (an IPv6 client counts by its /64); at
// MaxOpenConnections an idle kept connection, else the busiest address,
// gives way to others (NetworkLoops.h). A request must arrive
// whole within the receive time-out (a few seconds); a reply whose reader
// takes nothing for WriteIdleMs is abandoned.
//
// The site listens on the addresses SetBinding lists (every IPv4 and IPv6
// address by default), plain HTTP on its port and, with THostOptions::Tls,
// HTTPS on TlsPort (with TlsOnOwnPort: HTTPS alone, on its port). One
// request per plain connection unless THostOptions::KeepAlive; HTTPS
// connections stay open between requests (KeepAliveIdleMs,
// MaxRequestsPerConnection). Heads over 16 KB and bodies over
// THostOptions::MaxBodyBytes (MaxBodyBytes unless set) are refused (400,
// 413), and so are requests with more than MaxRequestParams parameters
// (400). What the replies look like is the
// codec's (HttpCodec.h); an exception escaping the handler gives status 500
// with its message.
//
// Threads: SetBinding, SetReceiveTimeout, SetMaxOpenConnections,
// SetConnectionCallback, SetTrustedProxies, SetHostOptions, StartServer,
// StopServer and IsActive are for one controlling thread (the console's or
// the daemon's main thread); THostOptions::Tls may be reloaded from any;
// CommandGet runs on the handler threads; CommandGetAtOnce, and FindSession
// for it, on the network threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ClientAddress.h"
#include "HttpCodec.h"
#include "HttpTypes.h"
#include "TlsContext.h"

namespace quorin {

class THttpMetrics;

// How the site is reached besides plain HTTP on its port; all off by default.
struct THostOptions {
  std::shared_ptr<TTlsContext> Tls;  // HTTPS on TlsPort when set (and loaded)
  int TlsPort = 443;
  bool HttpsRedirect = false;  // with Tls: the plain port redirects every request to HTTPS
  int64_t HstsSeconds = 0;     // above 0: HTTPS replies carry Strict-Transport-Security
  bool KeepAlive = false;      // plain connections stay open too (HTTPS ones always do)
  // Connections from trusted proxies start with a PROXY protocol header.
  bool ProxyProtocol = false;
  // With Tls: HTTPS on the host's own port and no plain listener (a host
  // reached only over TLS when it can be, such as the administration's).
  bool TlsOnOwnPort = false;
  // Requests handled at once (handler threads; 0: MaxConnections). The
  // voting site takes more: a ballot's handler mostly waits for its batch's
  // commit, and the ballots waiting share it.
  int Handlers = 0;
  // The largest request body taken; larger ones get 413.
  size_t MaxBodyBytes = TRequestReader::MaxBodyBytes;
  // Optional: the largest body of each request (at most MaxBodyBytes) and
  // whether it goes to a file, decided from its head before the body is
  // read, and how long a request allowed more than
  // TRequestReader::MaxBodyBytes may take to arrive (NetworkLoops.h's TLimits).
  std::function<TRequestReader::TBodyPlan(const TRawRequest& head, const std::string& address)>
      BodyLimit;
  int LargeBodyTimeoutMs = 0;
};

class THttpServerBase {
 public:
  static constexpr int MaxConnections = 20;
  static constexpr int ListenQueue = 200;
  static constexpr size_t MaxBodyBytes = TRequestReader::MaxBodyBytes;
  // Kept-alive connections count too: a busy HTTPS site holds thousands
  // of idle ones (each a socket and a few kilobytes).
  static constexpr int MaxOpenConnections = 20000;
  static constexpr int MaxConnectionsPerAddress = 256;
  static constexpr int WriteIdleMs = 30000;
  static constexpr int KeepAliveIdleMs = 5000;
  static constexpr int MaxRequestsPerConnection = 100;

  THttpServerBase();
  virtual ~THttpServerBase();
  THttpServerBase(const THttpServerBase&) = delete;
  THttpServerBase& operator=(const THttpServerBase&) = delete;

  // True when a TCP socket (address reuse on) can be bound to the port on
  // every address of the list ("" = all, ListenAddress.h). A failure,
  // or a list that does not read, is logged. The sockets are closed.
  static bool IsPortFree(const std::string& addresses, int port);

  // Addresses (a list, ListenAddress.h), port and session time-out of the
  // next start; ignored while active.
  void SetBinding(const std::string& addresses, int port, int64_t sessionTimeoutMs);
  // HTTPS, keep-alive and the PROXY protocol from the next start; ignored
  // while active.
  void SetHostOptions(THostOptions options) {
    if (!IsActive()) options_ = std::move(options);
  }
  const THostOptions& HostOptions() const { return options_; }
  int Port() const { return port_; }

  // Stops a running server, runs BeforeStart, and starts listening. False
  // (and the cause logged) when it could not start.
  bool StartServer();
  // Stops listening, closes the open connections and waits for the handlers;
  // runs AfterStop. False (logged) on error.
  bool StopServer();
  bool IsActive() const;

  // The number of requests being handled by handler threads (not those
  // answered at once), handed to this callback on the handler thread
  // whenever it changes (the console moves it to its thread), while
  // counting is on. The callback is set only while stopped (ignored while
  // active); counting may be turned on and off from any thread.
  void SetConnectionCallback(std::function<void(int)> callback);
  void CountConnections(bool on) { countConnections_ = on; }
  int ConnectionCount() const { return connections_.load(); }

  // The most connections held at once (default MaxOpenConnections; fewer
  // when the descriptor limit allows fewer), from the next start.
  void SetMaxOpenConnections(int count) { maxOpenConnections_ = count; }
  // How long a client may take to send its whole request (default 5 s),
  // from the next start.
  void SetReceiveTimeout(int ms) { receiveTimeoutMs_ = ms; }
  // The reverse proxies whose word on the client's address and scheme is
  // taken (ClientAddress.h); from the next start. Their own connections
  // are not held to the per-address limit.
  void SetTrustedProxies(TTrustedProxies proxies) {
    if (!IsActive()) proxies_ = std::move(proxies);
  }
  // Counts the host's requests and connections as metrics under this
  // server name (HttpMetrics.h), from the next start; not counted unless set.
  void MeasureAs(std::string server);
  // For the service's watchdog: asks each network thread to answer, and
  // whether all answered the last ask (true when not running). Any thread.
  void ProbeLoops();
  bool LoopsAnswered() const;
  // A test's hook: one network thread runs nothing else for `time`.
  void StallLoop(std::chrono::milliseconds time);
  // Connections open at this moment (being read, waiting or being written).
  int OpenConnections() const;

  using TOutgoing = THttpOutgoing;
  // The whole handling of one request read from `clientAddress`, as a
  // handler thread runs it (decoding, session, CommandGet, the reply's
  // bytes). Public for the fuzzer and tests; any thread.
  TOutgoing Answer(const TRawRequest& raw, const std::string& clientAddress);
  // The same on the network thread, with CommandGetAtOnce: true with `out`
  // set when the request was answered so; false when a handler must take it.
  bool AnswerAtOnce(const TRawRequest& raw, const std::string& clientAddress, TOutgoing& out);

 protected:
  // Handles one request (on a handler thread).
  virtual void CommandGet(TRequest& request, TReply& reply) = 0;
  // Answers a request on the network thread, from memory alone, when it
  // can: true when `reply` is the whole answer (a file is not: files go to
  // a handler). False (or an exception) sends the request to CommandGet on
  // a handler thread, from the start; whatever was done here must be safe
  // to do again. It must not wait: no database, no file, no lock another
  // thread holds while it does either — every connection of this network
  // thread waits meanwhile.
  virtual bool CommandGetAtOnce(TRequest& /*request*/, TReply& /*reply*/) { return false; }
  // An exception outside request handling (on a network or handler thread).
  virtual void ServerException(const std::string& message) = 0;
  // The session a cookie names for a client address, or null. atOnce: on a
  // network thread, which must not wait; a session that could be found
  // only by waiting raises instead, and a handler answers the request.
  virtual std::shared_ptr<TSession> FindSession(const std::string& /*id*/,
                                                const std::string& /*address*/, bool /*atOnce*/) {
    return nullptr;
  }
  // Hooks around start and stop; exceptions make StartServer fail.
  virtual void BeforeStart() {}
  virtual void AfterStop() {}
  int64_t SessionTimeoutMs() const { return sessionTimeoutMs_; }
  // Takes PUT and DELETE requests too (an API); set before starting.
  void AcceptPutAndDelete() { putAndDelete_ = true; }
  // The cookie whose value FindSession is asked for ("" by default: no
  // session is looked up); set before starting.
  void UseSessionCookie(std::string name) { sessionCookie_ = std::move(name); }
  // How the text of replies is encoded (UTF-8 by default); set before starting.
  void UseTextEncoding(TTextEncoding text) { text_ = std::move(text); }

 private:
  class TImpl;
  void CountConnection(int delta);
  // Counts a reply of `raw` (route class `route`) in the metrics, if set.
  void Measure(const TRawRequest& raw, const char* route, const TOutgoing& out);
  // The request as handlers see it, its session found; false with `out`
  // set when it is answered before any handler (see DecodeRequest).
  bool Decode(const TRawRequest& raw, const std::string& address, TRequest& request, TOutgoing& out,
              bool atOnce = false);
  // Closes the listeners and connections, ends the handlers, then the
  // network threads; nothing when not active.
  void Shutdown();

  std::string address_;
  int port_ = 80;
  int64_t sessionTimeoutMs_ = 3600000;
  int receiveTimeoutMs_ = 5000;
  int maxOpenConnections_ = MaxOpenConnections;
  bool putAndDelete_ = false;
  std::string sessionCookie_;
  TTextEncoding text_;
  TTrustedProxies proxies_;
  THostOptions options_;
  std::atomic<int> connections_{0};
  std::atomic<bool> countConnections_{false};
  std::function<void(int)> onConnections_;
  std::unique_ptr<THttpMetrics> metrics_;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quorin
