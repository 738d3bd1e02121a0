#include "HttpServer.h"

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "HttpReply.h"
#include "RequestReader.h"
#include "UrlCodec.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string ContentTypeOf(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".htm", "text/html"},
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".txt", "text/plain"},
      {".xml", "text/xml"},
      {".gif", "image/gif"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},
      {".swf", "application/x-shockwave-flash"},
      {".wmv", "video/x-ms-wmv"},
      {".wma", "audio/x-ms-wma"},
      {".asf", "video/x-ms-asf"},
      {".avi", "video/x-msvideo"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".rm", "application/vnd.rn-realmedia"},
      {".rmvb", "application/vnd.rn-realmedia-vbr"},
      {".ra", "audio/x-pn-realaudio"},
      {".doc", "application/msword"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"}};
  // The site's script file "inc" has no extension; replies say nosniff, so
  // a browser runs it only when it is named as a script.
  if (file.filename() == "inc") return "application/javascript";
  auto it = kTypes.find(AsciiLower(file.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

namespace {

constexpr size_t kReadPiece = 8192;
constexpr size_t kFilePiece = 64 * 1024;
constexpr unsigned kMaxNetworkThreads = 4;

// The headers every reply starts with.
THeaders CommonHeaders() {
  return {{"Date", HttpDate(std::time(nullptr))},
          {"Connection", "Close"},
          {"Server", THttpSeverBase::ServerName},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "SAMEORIGIN"}};
}

// An empty reply of that status: its head alone.
std::string EmptyReply(int version, int status) {
  THeaders h = CommonHeaders();
  h.emplace_back("Content-Length", "0");
  return FormatHead(version, status, h);
}

}  // namespace

// One client connection, on its loop's network thread only (the handler sees just
// the request and its address).
class THttpSeverBase::TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(TImpl& impl, TLoop& loop, tcp::socket socket, std::string address)
      : impl_(impl),
        loop_(loop),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        address_(std::move(address)) {}
  ~TConnection();

  void Start();
  void Close();
  // From a handler: the reply, to be written on the network thread.
  void Send(TOutgoing out);
  const std::string& Address() const { return address_; }

 private:
  void Read();
  void Reply(TOutgoing out);
  void ArmTimer(int ms);
  void Write(std::string bytes, bool thenClose);
  void WriteShared(std::string head);
  void WriteFilePiece();
  void Finish();

  TImpl& impl_;
  TLoop& loop_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string address_;
  TRequestReader reader_;
  std::array<char, kReadPiece> piece_{};
  TOutgoing out_;
  std::string buffer_;
  bool closed_ = false;
  bool finished_ = false;  // the whole reply is out and the sending side shut
};

// One network thread: its own event loop, listening socket and connections.
// The loops share the port (SO_REUSEPORT), so the kernel spreads new
// connections over them and no loop waits for another.
struct THttpSeverBase::TLoop {
  asio::io_context io{1};  // run by one thread
  std::unique_ptr<tcp::acceptor> acceptor;
  tcp::endpoint peer;  // of the connection being accepted
  std::thread thread;
  std::set<TConnection*> connections;  // this loop's thread only
};

class THttpSeverBase::TImpl {
 public:
  explicit TImpl(THttpSeverBase& owner) : owner(owner) {
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < std::clamp(cores, 1U, kMaxNetworkThreads); ++i)
      loops.push_back(std::make_unique<TLoop>());
  }

  THttpSeverBase& owner;
  std::vector<std::unique_ptr<TLoop>> loops;
  std::vector<std::thread> handlers;

  // The open connections of all loops, in all and per address.
  std::mutex countMutex;
  int counted = 0;
  std::map<std::string, int> perAddress;

  // The whole requests waiting for a handler.
  std::mutex mutex;
  std::condition_variable wake;
  struct TJob {
    std::shared_ptr<TConnection> connection;
    TRawRequest request;
  };
  std::deque<TJob> jobs;
  bool stopping = false;

  void Listen(TLoop& loop, const tcp::endpoint& at);
  void Accept(TLoop& loop);
  bool Admit(const std::string& address);
  void Release(const std::string& address);
  bool Queue(std::shared_ptr<TConnection> connection, TRawRequest request);
  void Handle();
  // Closes every listener and connection and waits until that is done.
  void CloseAll();
  // Stops the loops and their threads; what the closing left behind goes.
  void JoinLoops();
};

// ---- connections ----

THttpSeverBase::TConnection::~TConnection() {
  --impl_.owner.open_;
  if (out_.fd >= 0) ::close(out_.fd);
}

void THttpSeverBase::TConnection::Start() {
  loop_.connections.insert(this);
  ArmTimer(impl_.owner.receiveTimeoutMs_);
  Read();
}

void THttpSeverBase::TConnection::ArmTimer(int ms) {
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Close();  // too slow: the request, or the reader of the reply
  });
}

void THttpSeverBase::TConnection::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  boost::system::error_code ignored;
  if (!finished_) socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  loop_.connections.erase(this);
  impl_.Release(address_);
}

void THttpSeverBase::TConnection::Read() {
  socket_.async_read_some(asio::buffer(piece_), [self = shared_from_this()](
                                                    const boost::system::error_code& ec, size_t n) {
    if (ec || self->closed_) return self->Close();
    switch (self->reader_.Feed(std::string_view(self->piece_.data(), n))) {
      case TRequestReader::TState::NeedMore:
        if (self->reader_.TakeContinueRequest()) {
          self->buffer_ = "HTTP/1.1 100 Continue\r\n\r\n";
          asio::async_write(self->socket_, asio::buffer(self->buffer_),
                            [self](const boost::system::error_code& e, size_t) {
                              if (e) return self->Close();
                              self->Read();
                            });
          return;
        }
        return self->Read();
      case TRequestReader::TState::Failed:
        return self->Write(EmptyReply(11, self->reader_.ErrorStatus()), true);
      case TRequestReader::TState::Complete: {
        self->timer_.cancel();
        // What memory alone answers goes out at once; the rest waits for a
        // handler.
        TRawRequest request = self->reader_.Take();
        TOutgoing out;
        if (self->impl_.owner.AnswerAtOnce(request, self->address_, out))
          return self->Reply(std::move(out));
        if (!self->impl_.Queue(self, std::move(request))) self->Close();
        return;
      }
    }
  });
}

void THttpSeverBase::TConnection::Send(TOutgoing out) {
  // Called on a handler thread: the writing happens on the network thread.
  asio::post(loop_.io, [self = shared_from_this(), out = std::move(out)]() mutable {
    self->Reply(std::move(out));
  });
}

void THttpSeverBase::TConnection::Reply(TOutgoing out) {
  if (closed_) {
    if (out.fd >= 0) ::close(out.fd);
    return;
  }
  out_ = std::move(out);
  std::string first = std::move(out_.head);
  if (out_.shared) return WriteShared(std::move(first));
  first += out_.body;
  out_.body.clear();
  Write(std::move(first), out_.fd < 0);
}

void THttpSeverBase::TConnection::Write(std::string bytes, bool thenClose) {
  buffer_ = std::move(bytes);
  ArmTimer(WriteIdleMs);
  asio::async_write(
      socket_, asio::buffer(buffer_),
      [self = shared_from_this(), thenClose](const boost::system::error_code& ec, size_t) {
        if (ec || self->closed_) return self->Close();
        if (thenClose) return self->Finish();
        self->WriteFilePiece();
      });
}

void THttpSeverBase::TConnection::WriteShared(std::string head) {
  // The head, then the shared body straight from where it is kept.
  buffer_ = std::move(head);
  ArmTimer(WriteIdleMs);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(buffer_), asio::buffer(*out_.shared)};
  asio::async_write(socket_, pieces,
                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                      self->out_.shared.reset();
                      if (ec || self->closed_) return self->Close();
                      self->Finish();
                    });
}

void THttpSeverBase::TConnection::WriteFilePiece() {
  if (out_.length == 0) return Finish();
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kFilePiece, out_.length)));
  const ssize_t n =
      ::pread(out_.fd, buffer_.data(), buffer_.size(), static_cast<off_t>(out_.offset));
  if (n <= 0) return Close();  // the file shrank or broke: the client sees a short reply
  buffer_.resize(static_cast<size_t>(n));
  out_.offset += static_cast<uint64_t>(n);
  out_.length -= static_cast<uint64_t>(n);
  Write(std::move(buffer_), out_.length == 0);
}

void THttpSeverBase::TConnection::Finish() {
  // The whole reply is out: say so to the client, then let it go.
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  finished_ = true;
  Close();
}

// ---- the network thread and the handlers ----

void THttpSeverBase::TImpl::Listen(TLoop& loop, const tcp::endpoint& at) {
  loop.acceptor = std::make_unique<tcp::acceptor>(loop.io);
  loop.acceptor->open(at.protocol());
  loop.acceptor->set_option(tcp::acceptor::reuse_address(true));
  if (loops.size() > 1) {
    const int on = 1;
    if (::setsockopt(loop.acceptor->native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      throw std::runtime_error(std::string("SO_REUSEPORT: ") + std::strerror(errno));
  }
  loop.acceptor->bind(at);
  loop.acceptor->listen(ListenQueue + 56);
}

void THttpSeverBase::TImpl::Accept(TLoop& loop) {
  // The peer's address comes with the accepted connection (no extra call).
  loop.acceptor->async_accept(loop.peer, [this, &loop](const boost::system::error_code& ec,
                                                       tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !loop.acceptor->is_open()) return;
    if (!ec) {
      std::string address = loop.peer.address().to_string();
      // More than the host can hold, or than one client may hold: closed at once.
      if (Admit(address)) {
        ++owner.open_;
        std::make_shared<TConnection>(*this, loop, std::move(socket), std::move(address))->Start();
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);
      }
    }
    Accept(loop);
  });
}

bool THttpSeverBase::TImpl::Admit(const std::string& address) {
  std::lock_guard guard(countMutex);
  if (counted >= MaxOpenConnections) return false;
  int& fromAddress = perAddress[address];
  if (fromAddress >= MaxConnectionsPerAddress) return false;
  ++fromAddress;
  ++counted;
  return true;
}

void THttpSeverBase::TImpl::Release(const std::string& address) {
  std::lock_guard guard(countMutex);
  --counted;
  if (auto it = perAddress.find(address); it != perAddress.end() && --it->second <= 0)
    perAddress.erase(it);
}

void THttpSeverBase::TImpl::CloseAll() {
  std::vector<std::future<void>> closed;
  for (auto& loop : loops) {
    if (!loop->acceptor) continue;
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(loop->io, [l = loop.get(), done] {
      boost::system::error_code ignored;
      l->acceptor->close(ignored);
      for (TConnection* c : std::vector<TConnection*>(l->connections.begin(), l->connections.end()))
        c->Close();
      done->set_value();
    });
  }
  for (auto& f : closed) f.wait();
}

void THttpSeverBase::TImpl::JoinLoops() {
  for (auto& loop : loops) {
    loop->io.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
  for (auto& loop : loops) {
    loop->io.restart();
    loop->io.poll();  // lets what the closing left behind go
    loop->acceptor.reset();
    loop->connections.clear();
  }
  std::lock_guard guard(countMutex);
  counted = 0;
  perAddress.clear();
}

bool THttpSeverBase::TImpl::Queue(std::shared_ptr<TConnection> connection, TRawRequest request) {
  {
    std::lock_guard guard(mutex);
    if (stopping || static_cast<int>(jobs.size()) >= ListenQueue) return false;
    jobs.push_back({std::move(connection), std::move(request)});
  }
  wake.notify_one();
  return true;
}

void THttpSeverBase::TImpl::Handle() {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    owner.CountConnection(+1);
    TOutgoing out;
    try {
      out = owner.Answer(job.request, job.connection->Address());
    } catch (const std::exception& e) {
      owner.ServerException(e.what());
      out.head = EmptyReply(job.request.Version, 500);
    }
    owner.CountConnection(-1);
    job.connection->Send(std::move(out));
  }
}

// ---- one request, on a handler thread ----

bool THttpSeverBase::Decode(const TRawRequest& raw, const std::string& address, TRequest& request,
                            TOutgoing& out) {
  const std::string& method = raw.Method;
  if (method != "GET" && method != "POST" && method != "HEAD") {
    out.head = EmptyReply(raw.Version, 200);
    return false;
  }
  request.Method = method;
  const bool formBody =
      method == "POST" &&
      AsciiLower(raw.ContentType).rfind("application/x-www-form-urlencoded", 0) == 0;
  ParseRequestTarget(raw.Target, formBody ? std::string_view(raw.Body) : std::string_view(),
                     request);
  if (request.Params.Items().size() > MaxParams) {
    out.head = EmptyReply(raw.Version, 400);
    return false;
  }
  request.ClientAddress = address;
  const std::string session = CookieValue(raw.Cookie, TSessionStore::CookieName);
  if (!session.empty()) request.Session = FindSession(session, address);
  request.Cookies = raw.Cookie;
  return true;
}

THttpSeverBase::TOutgoing THttpSeverBase::Answer(const TRawRequest& raw,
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
  return Encode(raw, reply);
}

bool THttpSeverBase::AnswerAtOnce(const TRawRequest& raw, const std::string& address,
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
  if (answered) out = Encode(raw, reply);
  return answered;
}

THttpSeverBase::TOutgoing THttpSeverBase::Encode(const TRawRequest& raw, TReply& reply) {
  TOutgoing out;
  const int version = raw.Version;
  const std::string& method = raw.Method;
  THeaders h = CommonHeaders();
  if (!reply.SetCookie.empty())
    h.emplace_back("Set-Cookie", std::string(TSessionStore::CookieName) + "=" + reply.SetCookie +
                                     "; path=/; HttpOnly; SameSite=Lax");
  if (!reply.SetClaimCookie.empty())
    h.emplace_back("Set-Cookie", reply.SetClaimCookie + "; path=/; HttpOnly; SameSite=Lax");
  const bool head = method == "HEAD";
  int status = reply.Status;
  if (!reply.Location.empty()) {
    h.emplace_back("Location", reply.Location);
    h.emplace_back("Content-Length", "0");
  } else if (!reply.File.empty()) {
    const int fd = ::open(reply.File.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const uint64_t size = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    h.emplace_back("Content-Type", ContentTypeOf(reply.File));
    h.emplace_back("Content-Disposition",
                   reply.ContentDisposition.empty() ? "inline" : reply.ContentDisposition);
    h.emplace_back("Accept-Ranges", "bytes");
    TByteRange range{0, size ? size - 1 : 0};
    const TRangeRequest asked =
        raw.Range.empty() ? TRangeRequest::Whole : ParseRange(raw.Range, size, range);
    uint64_t length = size;
    if (asked == TRangeRequest::Part) {
      status = 206;
      length = range.Last - range.First + 1;
      h.emplace_back("Content-Range", "bytes " + std::to_string(range.First) + "-" +
                                          std::to_string(range.Last) + "/" + std::to_string(size));
    } else if (asked == TRangeRequest::Unsatisfiable) {
      status = 416;
      length = 0;
      h.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    }
    h.emplace_back("Content-Length", std::to_string(length));
    if (fd >= 0 && !head && length > 0) {
      out.fd = fd;
      out.offset = asked == TRangeRequest::Part ? range.First : 0;
      out.length = length;
    } else if (fd >= 0) {
      ::close(fd);
    }
  } else if (reply.Encoded && !reply.Encoded->empty()) {
    h.emplace_back("Content-Type", reply.ContentType + ";charset=GB2312");
    h.emplace_back("Content-Length", std::to_string(reply.Encoded->size()));
    if (!head) out.shared = std::move(reply.Encoded);
  } else if (!reply.Text.empty()) {
    out.body = reply.Status == 500 ? reply.Text : Utf8ToGb18030(reply.Text);
    h.emplace_back("Content-Type",
                   reply.Status == 500 ? "text/plain" : reply.ContentType + ";charset=GB2312");
    h.emplace_back("Content-Length", std::to_string(out.body.size()));
  } else {
    h.emplace_back("Content-Length", "0");
  }
  if (head) out.body.clear();
  out.head = FormatHead(version, status, h);
  return out;
}

// ---- the host ----

THttpSeverBase::THttpSeverBase() : impl_(std::make_unique<TImpl>(*this)) {}

THttpSeverBase::~THttpSeverBase() {
  // Derived parts are gone by now; the handlers must not call into them, so
  // derived destructors stop the server first. This is the last resort.
  if (IsActive()) {
    impl_->CloseAll();  // no request reaches CommandGetAtOnce any more
    {
      std::lock_guard guard(impl_->mutex);
      impl_->stopping = true;
    }
    impl_->wake.notify_all();
    for (auto& t : impl_->handlers) t.join();
    impl_->JoinLoops();
  }
}

bool THttpSeverBase::IsPortFree(const std::string& address, int port) {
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

void THttpSeverBase::SetBinding(const std::string& address, int port, int64_t sessionTimeoutMs) {
  if (IsActive()) return;
  address_ = address;
  port_ = port;
  sessionTimeoutMs_ = sessionTimeoutMs;
}

bool THttpSeverBase::StartServer() {
  try {
    if (IsActive()) StopServer();
    BeforeStart();
    // Room for the connections the host holds, when the system allows it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, MaxOpenConnections + 512);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    auto& impl = *impl_;
    const tcp::endpoint at(address_.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                            : asio::ip::make_address(address_),
                           static_cast<unsigned short>(port_));
    for (auto& loop : impl.loops) impl.Listen(*loop, at);
    impl.stopping = false;
    for (auto& loop : impl.loops) {
      loop->io.restart();  // the last stop left it stopped
      impl.Accept(*loop);
      loop->thread = std::thread([l = loop.get(), this] {
        for (;;) {
          try {
            l->io.run();
            return;
          } catch (const std::exception& e) {
            ServerException(e.what());
          }
        }
      });
    }
    for (int i = 0; i < MaxConnections; ++i) impl.handlers.emplace_back([&impl] { impl.Handle(); });
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
  }
  for (auto& loop : impl_->loops) loop->acceptor.reset();
  return false;
}

bool THttpSeverBase::StopServer() {
  try {
    auto& impl = *impl_;
    if (IsActive()) {
      // No new requests: close the listeners and every open connection.
      impl.CloseAll();
      // Wait for the handlers (a request being handled finishes first).
      {
        std::lock_guard guard(impl.mutex);
        impl.stopping = true;
        impl.jobs.clear();
      }
      impl.wake.notify_all();
      for (auto& t : impl.handlers) t.join();
      impl.handlers.clear();
      impl.JoinLoops();
    }
    AfterStop();
    return !IsActive();
  } catch (const std::exception& e) {
    Log(e.what());
  }
  return false;
}

bool THttpSeverBase::IsActive() const {
  return impl_->loops.front()->thread.joinable();
}

void THttpSeverBase::SetConnectionCallback(std::function<void(int)> callback) {
  onConnections_ = std::move(callback);
}

void THttpSeverBase::CountConnection(int delta) {
  const int now = connections_.fetch_add(delta) + delta;
  if (countConnections_ && onConnections_) onConnections_(now);
}

}  // namespace quorin
