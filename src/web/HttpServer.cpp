#include "HttpServer.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "UrlCodec.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace net = Poco::Net;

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
  auto it = kTypes.find(AsciiLower(file.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Logs exceptions of the server's own threads (outside request handling).
class TErrorLogger : public Poco::ErrorHandler {
 public:
  explicit TErrorLogger(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void exception(const Poco::Exception& e) override { sink_(e.displayText()); }
  void exception(const std::exception& e) override { sink_(e.what()); }
  void exception() override { sink_("Unknown exception in a server thread"); }

 private:
  std::function<void(const std::string&)> sink_;
};

class THttpSeverBase::TImpl {
 public:
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<net::HTTPServer> server;
  std::unique_ptr<TErrorLogger> errors;
  Poco::ErrorHandler* previousErrors = nullptr;
};

class THttpSeverBase::THandler : public net::HTTPRequestHandler {
 public:
  explicit THandler(THttpSeverBase& owner) : owner_(owner) { owner_.CountConnection(+1); }
  ~THandler() override { owner_.CountConnection(-1); }

  void handleRequest(net::HTTPServerRequest& in, net::HTTPServerResponse& out) override {
    out.set("Server", ServerName);
    out.setKeepAlive(false);
    const std::string method = in.getMethod();
    if (method != "GET" && method != "POST" && method != "HEAD") return SendEmpty(out);
    std::string body;
    if (!ReadBody(in, body)) {
      out.setStatusAndReason(net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
      return SendEmpty(out);
    }
    TRequest request;
    TReply reply;
    try {
      request = MakeRequest(in, body);
      owner_.CommandGet(request, reply);
    } catch (const std::exception& e) {
      reply = TReply{};
      reply.Status = 500;
      reply.Text = e.what();
    }
    Send(reply, out);
  }

 private:
  // The body, unless it is larger than MaxBodyBytes (then false, unread).
  static bool ReadBody(net::HTTPServerRequest& in, std::string& body) {
    if (in.getMethod() != "POST") return true;
    const auto length = in.getContentLength64();
    if (length != net::HTTPMessage::UNKNOWN_CONTENT_LENGTH &&
        length > static_cast<Poco::Int64>(MaxBodyBytes))
      return false;
    std::istream& s = in.stream();
    char buf[8192];
    while (s.read(buf, sizeof buf) || s.gcount() > 0) {
      body.append(buf, static_cast<size_t>(s.gcount()));
      if (body.size() > MaxBodyBytes) return false;
    }
    return true;
  }

  TRequest MakeRequest(net::HTTPServerRequest& in, const std::string& body) {
    TRequest r;
    r.Method = in.getMethod();
    const bool formBody =
        r.Method == "POST" &&
        AsciiLower(in.getContentType()).rfind("application/x-www-form-urlencoded", 0) == 0;
    ParseRequestTarget(in.getURI(), formBody ? std::string_view(body) : std::string_view(), r);
    r.ClientAddress = in.clientAddress().host().toString();
    net::NameValueCollection cookies;
    in.getCookies(cookies);
    if (cookies.has(TSessionStore::CookieName))
      r.Session = owner_.FindSession(cookies.get(TSessionStore::CookieName), r.ClientAddress);
    return r;
  }

  static void SendEmpty(net::HTTPServerResponse& out) {
    out.setContentLength(0);
    out.send();
  }

  static void Send(const TReply& reply, net::HTTPServerResponse& out) {
    out.setStatus(static_cast<net::HTTPResponse::HTTPStatus>(reply.Status));
    if (!reply.SetCookie.empty()) {
      net::HTTPCookie cookie(TSessionStore::CookieName, reply.SetCookie);
      cookie.setPath("/");
      out.addCookie(cookie);
    }
    if (!reply.Location.empty()) {
      out.set("Location", reply.Location);
      return SendEmpty(out);
    }
    if (!reply.File.empty()) {
      std::ifstream file(reply.File, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      const std::string data = bytes.str();
      out.setContentType(ContentTypeOf(reply.File));
      out.set("Content-Disposition",
              reply.ContentDisposition.empty() ? "inline" : reply.ContentDisposition);
      out.setContentLength64(static_cast<Poco::Int64>(data.size()));
      out.send().write(data.data(), static_cast<std::streamsize>(data.size()));
      return;
    }
    if (reply.Text.empty()) return SendEmpty(out);
    const std::string data = reply.Status == 500 ? reply.Text : Utf8ToGb18030(reply.Text);
    out.setContentType(reply.Status == 500 ? "text/plain" : reply.ContentType + ";charset=GB2312");
    out.setContentLength64(static_cast<Poco::Int64>(data.size()));
    out.send().write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  THttpSeverBase& owner_;
};

class THttpSeverBase::TFactory : public net::HTTPRequestHandlerFactory {
 public:
  explicit TFactory(THttpSeverBase& owner) : owner_(owner) {}
  net::HTTPRequestHandler* createRequestHandler(const net::HTTPServerRequest&) override {
    return new THandler(owner_);
  }

 private:
  THttpSeverBase& owner_;
};

THttpSeverBase::THttpSeverBase() : impl_(std::make_unique<TImpl>()) {}

THttpSeverBase::~THttpSeverBase() {
  // Derived parts are gone by now; the workers must not call into them, so
  // derived destructors stop the server first. This is the last resort.
  if (impl_->server) {
    impl_->server->stopAll(true);
    impl_->pool->joinAll();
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
    net::ServerSocket socket;
    const net::SocketAddress at =
        address_.empty() ? net::SocketAddress(static_cast<Poco::UInt16>(port_))
                         : net::SocketAddress(address_, static_cast<Poco::UInt16>(port_));
    socket.bind(at, true);
    socket.listen(ListenQueue + 56);
    // Connections are handed to a worker only once their request has begun
    // to arrive, so clients that connect and send nothing cannot occupy
    // the workers (and keep a visitor waiting) until they time out.
    int deferSeconds = std::max(1, receiveTimeoutMs_ / 1000);
    ::setsockopt(socket.impl()->sockfd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                 sizeof deferSeconds);
    auto* params = new net::HTTPServerParams;
    params->setMaxThreads(MaxConnections);
    params->setMaxQueued(ListenQueue);
    params->setKeepAlive(false);
    params->setTimeout(
        Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(receiveTimeoutMs_) * 1000));
    params->setSoftwareVersion(ServerName);
    impl_->pool = std::make_unique<Poco::ThreadPool>(2, MaxConnections + 4);
    impl_->server =
        std::make_unique<net::HTTPServer>(new TFactory(*this), *impl_->pool, socket, params);
    impl_->errors =
        std::make_unique<TErrorLogger>([this](const std::string& m) { ServerException(m); });
    impl_->previousErrors = Poco::ErrorHandler::set(impl_->errors.get());
    impl_->server->start();
    return true;
  } catch (const Poco::Exception& e) {
    Log(e.displayText());
  } catch (const std::exception& e) {
    Log(e.what());
  }
  impl_->server.reset();
  impl_->pool.reset();
  return false;
}

bool THttpSeverBase::StopServer() {
  try {
    if (impl_->server) {
      impl_->server->stopAll(true);
      impl_->pool->joinAll();
      impl_->server.reset();
      impl_->pool.reset();
      Poco::ErrorHandler::set(impl_->previousErrors);
      impl_->errors.reset();
    }
    AfterStop();
    return !IsActive();
  } catch (const Poco::Exception& e) {
    Log(e.displayText());
  } catch (const std::exception& e) {
    Log(e.what());
  }
  return false;
}

bool THttpSeverBase::IsActive() const {
  return impl_->server != nullptr;
}

void THttpSeverBase::SetConnectionCallback(std::function<void(int)> callback) {
  onConnections_ = std::move(callback);
}

void THttpSeverBase::CountConnection(int delta) {
  const int now = connections_.fetch_add(delta) + delta;
  if (countConnections_ && onConnections_) onConnections_(now);
}

}  // namespace quorin
