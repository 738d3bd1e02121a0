#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "HandlerPool.h"
#include "HttpConnection.h"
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
    return handlers.Queue([this, connection = std::move(connection), request = std::move(request)] {
      Handle(*connection, request);
    });
  }
  void LoopException(const std::string& message) override { owner_.ServerException(message); }

  std::unique_ptr<TNetworkLoops> loops;
  THandlerPool handlers{ListenQueue};

 private:
  void Handle(THttpConnection& connection, const TRawRequest& request) {
    owner_.CountConnection(+1);
    THttpOutgoing out;
    try {
      out = owner_.Answer(request, connection.Address());
    } catch (const std::exception& e) {
      owner_.ServerException(e.what());
      out = THttpOutgoing{};
      out.head = EmptyReply(request.Version, 500, std::time(nullptr));
    }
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
                             TOutgoing& out) {
  // Behind a trusted proxy the client is who the proxy says: every rule and
  // record below (sessions, limits, votes) uses that address.
  const TClientOrigin origin = ClientOriginOf(raw, address, proxies_);
  if (!DecodeRequest(raw, origin.Address, request, out, std::time(nullptr))) return false;
  request.Secure = origin.Secure;
  const std::string session = CookieValue(raw.Cookie, TSessionStore::CookieName);
  if (!session.empty()) request.Session = FindSession(session, request.ClientAddress);
  return true;
}

THttpServerBase::TOutgoing THttpServerBase::Answer(const TRawRequest& raw,
                                                   const std::string& address) {
  TOutgoing out;
  TRequest request;
  TReply reply;
  try {
    if (!Decode(raw, address, request, out)) return out;
    CommandGet(request, reply);
  } catch (const std::exception& e) {
    reply = TReply{};
    reply.Status = 500;
    reply.Text = e.what();
  }
  return EncodeReply(raw, reply, std::time(nullptr), request.Secure);
}

bool THttpServerBase::AnswerAtOnce(const TRawRequest& raw, const std::string& address,
                                   TOutgoing& out) {
  TRequest request;
  TReply reply;
  try {
    if (!Decode(raw, address, request, out)) return true;
  } catch (const std::exception&) {
    return false;  // a handler answers it, failure and all
  }
  // Not counted as being handled: it takes no handler, and no time.
  bool answered = false;
  try {
    answered = CommandGetAtOnce(request, reply) && reply.File.empty();
  } catch (const std::exception&) {
    answered = false;  // as above
  }
  if (answered) out = EncodeReply(raw, reply, std::time(nullptr), request.Secure);
  return answered;
}

// ---- the host ----

bool THttpServerBase::IsPortFree(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    Log(std::string("Cannot open a socket: ") + std::strerror(errno));
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = port > 0 && port <= 65535 &&
            (address.empty() || ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1);
  if (ok && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ok = false;
  if (!ok)
    Log("Could not bind socket. Address and port are already in use (" + std::to_string(port) +
        "): " + std::strerror(errno));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return ok;
}

void THttpServerBase::SetBinding(const std::string& address, int port, int64_t sessionTimeoutMs) {
  if (IsActive()) return;
  address_ = address;
  port_ = port;
  sessionTimeoutMs_ = sessionTimeoutMs;
}

namespace {

// Room for the connections the host holds (two descriptors each: a file
// reply's file too), when the system allows it; the loops admit what the
// limit leaves room for.
void RaiseFileLimit(int connections) {
  rlimit files{};
  const rlim_t wanted = static_cast<rlim_t>(connections) * 2 + TNetworkLoops::ReservedDescriptors;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

bool THttpServerBase::StartServer() {
  auto& impl = *impl_;
  try {
    if (IsActive()) StopServer();
    BeforeStart();
    RaiseFileLimit(MaxOpenConnections);
    const tcp::endpoint at(address_.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                            : asio::ip::make_address(address_),
                           static_cast<unsigned short>(port_));
    impl.loops = std::make_unique<TNetworkLoops>(
        impl, TNetworkLoops::TLimits{
                  MaxOpenConnections, MaxConnectionsPerAddress, receiveTimeoutMs_, WriteIdleMs,
                  [this](const std::string& a) { return proxies_.Contains(a); }});
    impl.loops->Listen(at, ListenQueue + 56);
    impl.handlers.Start(MaxConnections);
    impl.loops->Run();
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
  }
  impl.handlers.Stop();
  impl.loops.reset();
  return false;
}

void THttpServerBase::Shutdown() {
  if (!IsActive()) return;
  auto& impl = *impl_;
  // No new requests: close the listeners and every open connection (no
  // request reaches CommandGetAtOnce any more).
  impl.loops->CloseAll();
  // Wait for the handlers (a request being handled finishes first); the
  // requests still waiting are dropped.
  impl.handlers.Stop();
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
  const int now = connections_.fetch_add(delta) + delta;
  if (countConnections_ && onConnections_) onConnections_(now);
}

}  // namespace quorin
