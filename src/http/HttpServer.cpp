/*
 * Runs the embedded HTTP server by joining three parts: network loops that own the connections, a
 * pool of handler threads, and the site's own virtual methods. A loop first tries AnswerAtOnce on
 * its own thread; a request not answered there is queued, answered by Answer on a handler thread,
 * and sent back through its connection. Both ways share Decode, EncodeReply and Measure.
 * StartServer builds new loops from the current settings, and Shutdown takes the parts down in a
 * fixed order. Most settings are ignored while the server is active, because the running threads
 * read them without a lock.
 */
#include "HttpServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "HandlerPool.h"
#include "HttpConnection.h"
#include "HttpMetrics.h"
#include "ListenAddress.h"
#include "NetworkLoops.h"
#include "core/Log.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The running parts: the network threads and the handlers. The loops are
// made anew at each start, with the limits of that start.
class THttpServerBase::TImpl : public THttpConnectionHost {
 public:
  explicit TImpl(THttpServerBase& owner) : owner_(owner) {}

  bool AnswerAtOnce(const TRawRequest& request, const std::string& address,
                    THttpOutgoing& out) override {
    return owner_.AnswerAtOnce(request, address, out);
  }
  bool Queue(std::shared_ptr<THttpConnection> connection, TRawRequest request) override {
    // The task shares ownership of the connection, so it outlives a close by its loop until the
    // handler is done with it.
    return handlers.Queue([this, connection = std::move(connection), request = std::move(request)] {
      Handle(*connection, request);
    });
  }
  void LoopException(const std::string& message) override { owner_.ServerException(message); }

  // The order of these three matters: members are destroyed in reverse, so the gauges that read
  // the loops go first, then the handlers, and the loops last.
  std::unique_ptr<TNetworkLoops> loops;
  THandlerPool handlers{ListenQueue};
  std::vector<TMetrics::THandle> watched;  // the loops' connections, while they run

 private:
  void Handle(THttpConnection& connection, const TRawRequest& request) {
    owner_.CountConnection(+1);
    THttpOutgoing out;
    // Answer already turns failures of decoding and of CommandGet into a 500 reply. What arrives
    // here failed outside that, such as in encoding the reply, so a bare 500 is sent and the
    // message goes to ServerException.
    try {
      out = owner_.Answer(request, connection.Address());
    } catch (const std::exception& e) {
      owner_.ServerException(e.what());
      out = THttpOutgoing{};
      out.head = EmptyReply(request.Version, 500, std::time(nullptr));
    }
    // Lowered before the reply is sent, so the count covers handling only, not the time a slow
    // client takes to read.
    owner_.CountConnection(-1);
    connection.Send(std::move(out));
  }

  THttpServerBase& owner_;
};

THttpServerBase::THttpServerBase() : impl_(std::make_unique<TImpl>(*this)) {}

THttpServerBase::~THttpServerBase() {
  // Derived parts are gone by now; the handlers must not call into them, so
  // derived destructors stop the server first. This is the last resort.
  Shutdown();
}

// ---- one request ----

bool THttpServerBase::Decode(const TRawRequest& raw, const std::string& address, TRequest& request,
                             TOutgoing& out, bool atOnce) {
  // Behind a trusted proxy the client is who the proxy says: every rule and
  // record below (sessions, limits, votes) uses that address.
  const TClientOrigin origin = ClientOriginOf(raw, address, proxies_);
  if (!DecodeRequest(raw, origin.Address, request, out, std::time(nullptr), putAndDelete_))
    return false;
  request.Secure = origin.Secure;
  // Points at the caller's request, so it is valid only while that one lives.
  request.Raw = &raw;
  if (sessionCookie_.empty()) return true;
  const std::string session = CookieValue(raw.Cookie, sessionCookie_);
  if (!session.empty()) request.Session = FindSession(session, request.ClientAddress, atOnce);
  return true;
}

THttpServerBase::TOutgoing THttpServerBase::Answer(const TRawRequest& raw,
                                                   const std::string& address) {
  TOutgoing out;
  TRequest request;
  TReply reply;
  try {
    if (!Decode(raw, address, request, out)) {
      // No route class is known yet, so the reply is measured under "other".
      Measure(raw, nullptr, out);
      return out;
    }
    CommandGet(request, reply);
  } catch (const std::exception& e) {
    // Drops whatever CommandGet had filled in before it threw, so no half-made reply goes out with
    // the error.
    reply = TReply{};
    reply.Status = 500;
    reply.Text = e.what();
  }
  out = EncodeReply(raw, reply, std::time(nullptr), request.Secure, text_);
  Measure(raw, reply.Route, out);
  return out;
}

void THttpServerBase::Measure(const TRawRequest& raw, const char* route, const TOutgoing& out) {
  if (!metrics_) return;
  const auto now = std::chrono::steady_clock::now();
  // An arrival time that was never set counts as now and gives a latency of 0; otherwise the whole
  // age of the clock would be observed.
  const auto arrived = raw.Arrived == std::chrono::steady_clock::time_point{} ? now : raw.Arrived;
  metrics_->Served(route, out.head, std::chrono::duration<double>(now - arrived).count());
}

void THttpServerBase::ProbeLoops() {
  if (IsActive()) impl_->loops->Probe();
}

bool THttpServerBase::LoopsAnswered() const {
  // A stopped host counts as having answered, so a watchdog does not take it for a hung one.
  return !IsActive() || impl_->loops->Answered();
}

void THttpServerBase::StallLoop(std::chrono::milliseconds time) {
  if (IsActive()) impl_->loops->Stall(time);
}

void THttpServerBase::MeasureAs(std::string server) {
  // The loops hold a plain pointer to the metrics object, so it must not be replaced while they
  // run.
  if (!IsActive()) metrics_ = std::make_unique<THttpMetrics>(std::move(server));
}

bool THttpServerBase::AnswerAtOnce(const TRawRequest& raw, const std::string& address,
                                   TOutgoing& out) {
  TRequest request;
  TReply reply;
  try {
    // With atOnce set, FindSession raises rather than waits; the request then goes to a handler,
    // which decodes it again from the start.
    if (!Decode(raw, address, request, out, true)) {
      Measure(raw, nullptr, out);
      return true;
    }
  } catch (const std::exception&) {
    return false;  // a handler answers it, failure and all
  }
  // Not counted as being handled: it takes no handler, and no time.
  bool answered = false;
  try {
    // A reply that names a file is given up here even if CommandGetAtOnce accepted it, since files
    // are a handler's work.
    answered = CommandGetAtOnce(request, reply) && reply.File.empty();
  } catch (const std::exception&) {
    answered = false;  // as above
  }
  // Measured only when answered here; otherwise Answer measures it on the handler thread, and the
  // request is counted once.
  if (answered) {
    out = EncodeReply(raw, reply, std::time(nullptr), request.Secure, text_);
    Measure(raw, reply.Route, out);
  }
  return answered;
}

// ---- the host ----

bool THttpServerBase::IsPortFree(const std::string& addresses, int port) {
  std::vector<asio::ip::address> given;
  if (std::string bad; !ParseListenAddresses(addresses, given, bad)) {
    Log("ListenAddress: \"" + bad + "\" is no IPv4 or IPv6 address");
    return false;
  }
  // Stops at the first address that cannot be bound; TryBind gives 0 or the system's error number.
  for (const asio::ip::address& a : ListenPlaces(given))
    if (const int error = TryBind(a, port); error != 0) {
      Log("Could not bind socket. Address and port are already in use (" + HostText(a) + ":" +
          std::to_string(port) + "): " + std::strerror(error));
      return false;
    }
  return true;
}

void THttpServerBase::SetBinding(const std::string& address, int port, int64_t sessionTimeoutMs) {
  if (IsActive()) return;
  address_ = address;
  port_ = port;
  sessionTimeoutMs_ = sessionTimeoutMs;
}

namespace {

// Room for the connections the host holds and the files they send, when
// the system allows it; the loops admit what the limit leaves room for.
void RaiseFileLimit(int connections) {
  rlimit files{};
  const auto wanted = static_cast<rlim_t>(TNetworkLoops::DescriptorsFor(connections));
  // Only ever raises the soft limit, and no further than the hard one: with soft 1024, hard 4096
  // and 30000 wanted it becomes 4096. A failure is not an error here.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

namespace {

// Where the host listens, and how it serves there.
std::vector<TListenSpec> ListenSpecsFor(const std::string& addresses, int port,
                                        const THostOptions& options) {
  std::vector<asio::ip::address> given;
  if (std::string bad; !ParseListenAddresses(addresses, given, bad))
    throw std::runtime_error("ListenAddress: \"" + bad + "\" is no IPv4 or IPv6 address");
  const bool tls = options.Tls && options.Tls->Current();
  // TLS that was asked for but has no certificate fails the start, so the host does not quietly
  // come up on plain HTTP alone.
  if (options.Tls && !tls) throw std::runtime_error("The TLS certificate is not loaded");
  TServing plain;
  plain.KeepAlive = options.KeepAlive;
  if (tls && options.HttpsRedirect) plain.RedirectToTlsPort = options.TlsPort;
  TServing secure;
  secure.Tls = true;
  secure.KeepAlive = true;
  secure.HstsSeconds = options.HstsSeconds;
  std::vector<TListenSpec> specs;
  if (tls && options.TlsOnOwnPort) {
    for (const asio::ip::address& a : ListenPlaces(given))
      specs.push_back({tcp::endpoint(a, static_cast<unsigned short>(port)), secure});
    return specs;
  }
  // One plain listener for each address, and a TLS one beside it when TLS is on: two addresses
  // with ports 80 and 443 give four listeners.
  for (const asio::ip::address& a : ListenPlaces(given)) {
    specs.push_back({tcp::endpoint(a, static_cast<unsigned short>(port)), plain});
    if (tls)
      specs.push_back({tcp::endpoint(a, static_cast<unsigned short>(options.TlsPort)), secure});
  }
  return specs;
}

}  // namespace

bool THttpServerBase::StartServer() {
  auto& impl = *impl_;
  try {
    if (IsActive()) StopServer();
    BeforeStart();
    RaiseFileLimit(maxOpenConnections_);
    const std::vector<TListenSpec> specs = ListenSpecsFor(address_, port_, options_);
    TNetworkLoops::TLimits limits{maxOpenConnections_, MaxConnectionsPerAddress, receiveTimeoutMs_,
                                  WriteIdleMs};
    limits.KeepAliveIdleMs = KeepAliveIdleMs;
    limits.MaxRequestsPerConnection = MaxRequestsPerConnection;
    // Reads proxies_ on the network threads without a lock, which holds because SetTrustedProxies
    // does nothing while the server is active.
    limits.Unlimited = [this](const std::string& a) { return proxies_.Contains(a); };
    limits.ProxyProtocol = options_.ProxyProtocol;
    limits.MaxBodyBytes = options_.MaxBodyBytes;
    limits.BodyLimit = options_.BodyLimit;
    limits.LargeBodyTimeoutMs = options_.LargeBodyTimeoutMs;
    // Asks for the current context at each call instead of keeping one, so a reloaded certificate
    // is picked up without a restart. The captured pointer keeps the TLS object alive.
    if (options_.Tls) limits.TlsContext = [tls = options_.Tls] { return tls->Current(); };
    limits.Metrics = metrics_.get();
    impl.loops = std::make_unique<TNetworkLoops>(impl, std::move(limits));
    // Listening comes first, so a failure there ends the start before a thread runs; the handlers
    // start before the loops, so the first request read finds them ready.
    impl.loops->Listen(specs, ListenQueue + 56);
    impl.handlers.Start(options_.Handlers > 0 ? options_.Handlers : MaxConnections);
    impl.loops->Run();
    if (metrics_) {
      // The gauges refer to this very loops object; Shutdown clears them before a later start
      // replaces it.
      TNetworkLoops& loops = *impl.loops;
      impl.watched = metrics_->Watch([&loops] { return double(loops.OpenConnections()); },
                                     [&loops] { return double(loops.IdleConnections()); },
                                     [&loops] { return double(loops.Streams()); });
    }
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
  }
  // Undoes a start that failed halfway. The handlers stop first, since their tasks may hold
  // connections that refer to the loops.
  impl.handlers.Stop();
  impl.loops.reset();
  return false;
}

void THttpServerBase::Shutdown() {
  if (!IsActive()) return;
  auto& impl = *impl_;
  // Cleared first, so no metrics reading reaches the loops while they close.
  impl.watched.clear();
  // No new requests: close the listeners and every open connection (no
  // request reaches CommandGetAtOnce any more).
  impl.loops->CloseAll();
  // Wait for the handlers (a request being handled finishes first); the
  // requests still waiting are dropped.
  impl.handlers.Stop();
  // Joined last: a handler finishing its request still hands the reply to a network thread through
  // Send.
  impl.loops->Join();
}

bool THttpServerBase::StopServer() {
  try {
    Shutdown();
    AfterStop();
    return !IsActive();
  } catch (const std::exception& e) {
    Log(e.what());
  }
  return false;
}

bool THttpServerBase::IsActive() const {
  // The loops object stays after a stop, so its presence alone does not mean that the server runs.
  return impl_->loops && impl_->loops->Running();
}

int THttpServerBase::OpenConnections() const {
  return impl_->loops ? impl_->loops->OpenConnections() : 0;
}

void THttpServerBase::SetConnectionCallback(std::function<void(int)> callback) {
  if (IsActive()) return;  // the handlers read it without a lock
  onConnections_ = std::move(callback);
}

void THttpServerBase::CountConnection(int delta) {
  // fetch_add returns the old value, so delta is added again: from 3, +1 gives 4. The count is
  // kept even while counting is off, so switching it on midway reports a true number.
  const int now = connections_.fetch_add(delta) + delta;
  if (countConnections_ && onConnections_) onConnections_(now);
}

}  // namespace quorin
