#include "HttpConnection.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "ProxyHeader.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

THttpConnection::THttpConnection(TNetworkLoops& loops, TNetworkLoop& loop, tcp::socket socket,
                                 std::string address, std::string counted, const TServing& serving)
    : loops_(loops),
      loop_(loop),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      address_(std::move(address)),
      counted_(std::move(counted)),
      serving_(serving),
      reader_(loops.Limits().MaxBodyBytes, BodyJudge()) {}

TRequestReader::TBodyLimit THttpConnection::BodyJudge() {
  if (!loops_.Limits().BodyLimit) return {};
  return [this](const TRawRequest& head) {
    const TNetworkLoops::TLimits& limits = loops_.Limits();
    TRequestReader::TBodyPlan plan = limits.BodyLimit(head, address_);
    // A large body is allowed its time; anything else keeps the short one.
    if (plan.Limit > TRequestReader::MaxBodyBytes && limits.LargeBodyTimeoutMs > 0)
      ArmTimer(limits.LargeBodyTimeoutMs);
    return plan;
  };
}

THttpConnection::~THttpConnection() {
  if (stream_) {
    loops_.StreamEnded();
    stream_->Detach();
  }
  loops_.Gone();
}

void THttpConnection::Start() {
  loop_.connections.insert(this);
  const TNetworkLoops::TLimits& limits = loops_.Limits();
  ArmTimer(limits.ReceiveTimeoutMs);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  // A reply goes in more than one write (head and kept body, TLS records,
  // file pieces): none may wait for the client's delayed ACK.
  if (!ec) socket_.set_option(tcp::no_delay(true), ec);
  if (ec) return Close();
  if (serving_.Tls) {
    const auto context = limits.TlsContext ? limits.TlsContext() : nullptr;
    if (context) ssl_.reset(SSL_new(context->native_handle()));  // holds its context
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.native_handle()) != 1) return Close();
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                 SSL_MODE_RELEASE_BUFFERS);
    SSL_set_accept_state(ssl_.get());
  }
  if (limits.ProxyProtocol && limits.Unlimited && limits.Unlimited(address_)) return ReadProxy();
  if (ssl_) return Handshake();
  Read();
}

void THttpConnection::ArmTimer(int ms) {
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Close();  // too slow: the request, the reader of the reply, or idle
  });
}

void THttpConnection::Close() {
  if (closed_) return;
  SetIdle(false);
  closed_ = true;
  timer_.cancel();
  if (pause_) pause_->cancel();
  boost::system::error_code ignored;
  if (!finished_) socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  loop_.connections.erase(this);
  loops_.Release(counted_);
  if (stream_) {
    loops_.StreamEnded();
    std::exchange(stream_, nullptr)->Detach();
  }
}

void THttpConnection::SetIdle(bool idle) {
  if (idle_ == idle) return;
  idle_ = idle;
  if (idle)
    loops_.BecomeIdle(shared_from_this());
  else
    loops_.EndIdle(*this);
}

void THttpConnection::WaitThen(asio::socket_base::wait_type what, TStep step) {
  socket_.async_wait(what, [self = shared_from_this(), step](const boost::system::error_code& ec) {
    if (ec || self->closed_) return self->Close();
    ((*self).*step)();
  });
}

namespace {

// What a system call on the non-blocking socket did: > 0 moved, 0 not now,
// -1 the connection ended or broke.
ssize_t SocketOutcome(ssize_t n) {
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

}  // namespace

ssize_t THttpConnection::TlsOutcome(int n) {
  if (n > 0) return n;
  switch (SSL_get_error(ssl_.get(), n)) {
    case SSL_ERROR_WANT_READ:
      wantWrite_ = false;
      return 0;
    case SSL_ERROR_WANT_WRITE:
      wantWrite_ = true;
      return 0;
    default:
      return -1;  // closed, or broken
  }
}

ssize_t THttpConnection::Pull(char* into, size_t size) {
  if (ssl_) {
    ERR_clear_error();
    return TlsOutcome(
        SSL_read(ssl_.get(), into, static_cast<int>(std::min<size_t>(size, INT_MAX))));
  }
  wantWrite_ = false;
  return SocketOutcome(::recv(socket_.native_handle(), into, size, 0));
}

ssize_t THttpConnection::Push() {
  if (ssl_) {
    // One piece at a time: each goes out as TLS records of its own.
    const std::string_view& piece = pieces_[pieces_[0].empty() ? 1 : 0];
    ERR_clear_error();
    return TlsOutcome(SSL_write(ssl_.get(), piece.data(),
                                static_cast<int>(std::min<size_t>(piece.size(), WritePiece))));
  }
  wantWrite_ = true;
  // Both pieces in one call, as one segment where they fit.
  std::array<iovec, 2> parts{};
  size_t count = 0, room = WritePiece;
  for (const std::string_view& piece : pieces_)
    if (!piece.empty() && room > 0) {
      const size_t take = std::min(piece.size(), room);
      parts[count++] = {const_cast<char*>(piece.data()), take};
      room -= take;
    }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  return SocketOutcome(::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL));
}

void THttpConnection::ReadProxy() {
  WaitThen(tcp::socket::wait_read, &THttpConnection::PeekProxy);
}

void THttpConnection::PeekProxy() {
  // The header comes in the clear, before any TLS: only its own bytes are
  // taken from the socket.
  char* bytes = loop_.readBuffer.data();
  const ssize_t n = ::recv(socket_.native_handle(), bytes, MaxProxyHeaderBytes, MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReadProxy();
  if (n <= 0) return Close();
  size_t used = 0;
  std::string client;
  switch (ReadProxyHeader(std::string_view(bytes, static_cast<size_t>(n)), used, client)) {
    case TProxyHeaderState::NeedMore:
      // What is there stays readable: look again a moment later.
      if (!pause_) pause_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
      pause_->expires_after(std::chrono::milliseconds(ProxyHeaderPauseMs));
      pause_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && !self->closed_) self->ReadProxy();
      });
      return;
    case TProxyHeaderState::Invalid:
      return Close();
    case TProxyHeaderState::Done:
      break;
  }
  if (::recv(socket_.native_handle(), bytes, used, 0) != static_cast<ssize_t>(used)) return Close();
  // A header naming no client (v1 UNKNOWN, v2 LOCAL: the proxy's own
  // health checks) leaves the proxy's address; either way the request's
  // forwarding headers are not believed on this connection.
  proxied_ = true;
  proxyOwn_ = client.empty();
  if (!client.empty()) address_ = std::move(client);
  if (ssl_) return Handshake();
  Read();
}

void THttpConnection::Handshake() {
  ERR_clear_error();
  const int done = SSL_do_handshake(ssl_.get());
  if (done == 1) return Read();
  switch (SSL_get_error(ssl_.get(), done)) {
    case SSL_ERROR_WANT_READ:
      return WaitThen(tcp::socket::wait_read, &THttpConnection::Handshake);
    case SSL_ERROR_WANT_WRITE:
      return WaitThen(tcp::socket::wait_write, &THttpConnection::Handshake);
    default:
      return Close();  // not TLS, or nothing we speak
  }
}

void THttpConnection::Read() {
  // Bytes OpenSSL has already taken from the socket wait inside it.
  if (ssl_ && SSL_has_pending(ssl_.get())) return Receive();
  WaitThen(tcp::socket::wait_read, &THttpConnection::Receive);
}

void THttpConnection::Receive() {
  for (;;) {
    const ssize_t n = Pull(loop_.readBuffer.data(), loop_.readBuffer.size());
    if (n < 0) return Close();
    if (n == 0)
      return WaitThen(wantWrite_ ? tcp::socket::wait_write : tcp::socket::wait_read,
                      &THttpConnection::Receive);
    if (idle_) {  // the next request begins: it has the receive time-out
      SetIdle(false);
      ArmTimer(loops_.Limits().ReceiveTimeoutMs);
    }
    const auto state =
        reader_.Feed(std::string_view(loop_.readBuffer.data(), static_cast<size_t>(n)));
    if (state != TRequestReader::TState::NeedMore) return Take(state);
    if (reader_.TakeContinueRequest()) {
      buffer_ = "HTTP/1.1 100 Continue\r\n\r\n";
      pieces_ = {buffer_, {}};
      return Write(TAfterWrite::Read);
    }
  }
}

void THttpConnection::Take(TRequestReader::TState state) {
  switch (state) {
    case TRequestReader::TState::NeedMore:
      return Read();
    case TRequestReader::TState::Failed: {
      keep_ = false;
      THttpOutgoing out;
      out.head = EmptyReply(11, reader_.ErrorStatus(), std::time(nullptr));
      return Reply(std::move(out));
    }
    case TRequestReader::TState::Complete:
      return Dispatch();
  }
}

void THttpConnection::Dispatch() {
  timer_.cancel();
  TRawRequest request = reader_.Take();
  request.Arrived = std::chrono::steady_clock::now();
  request.OverTls = ssl_ != nullptr;
  request.ViaProxyHeader = proxied_;
  request.ProxyOwnConnection = proxyOwn_;
  ++served_;
  keep_ =
      serving_.KeepAlive && request.KeepAlive && served_ < loops_.Limits().MaxRequestsPerConnection;
  THttpOutgoing out;
  if (serving_.RedirectToTlsPort > 0) {
    out.head = HttpsRedirectReply(request, serving_.RedirectToTlsPort, std::time(nullptr));
    return Reply(std::move(out));
  }
  // What memory alone answers goes out at once; the rest waits for a handler.
  THttpConnectionHost& host = loops_.Host();
  if (host.AnswerAtOnce(request, address_, out)) return Reply(std::move(out));
  if (!host.Queue(shared_from_this(), std::move(request))) {
    if (loops_.Limits().Metrics) loops_.Limits().Metrics->RefusedQueue.Add();
    Close();
  }
}

void THttpConnection::Send(THttpOutgoing out) {
  asio::post(loop_.io, [self = shared_from_this(), out = std::move(out)]() mutable {
    self->Reply(std::move(out));
  });
}

void THttpConnection::Reply(THttpOutgoing out) {
  if (closed_) return;  // the file, if any, closes with `out`
  out_ = std::move(out);
  if (out_.stream) keep_ = false;  // a stream ends its connection
  AdjustHead(out_.head, keep_, ssl_ ? serving_.HstsSeconds : 0);
  if (out_.fd >= 0) {
    const int size = FileSendBuffer;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  buffer_ = std::move(out_.head);
  // Over TLS a small kept body joins its head: one record, not two.
  if (out_.shared && ssl_ && out_.shared->size() <= TlsRecordBytes) {
    buffer_ += *out_.shared;
    out_.shared.reset();
  }
  if (!out_.shared) {
    buffer_ += out_.body;
    out_.body.clear();
  }
  // A shared body goes straight from where it is kept.
  pieces_ = {buffer_, out_.shared ? std::string_view(*out_.shared) : std::string_view()};
  Write(out_.fd >= 0 ? TAfterWrite::FilePiece : TAfterWrite::Replied);
}

void THttpConnection::Write(TAfterWrite then) {
  afterWrite_ = then;
  // A stream's event mostly goes at once: its time-out is armed only when
  // the socket makes it wait (in Flush).
  if (then != TAfterWrite::Read && then != TAfterWrite::Streamed)
    ArmTimer(loops_.Limits().WriteIdleMs);
  Flush();
}

void THttpConnection::Flush() {
  if (!pieces_[0].empty() || !pieces_[1].empty()) {
    const ssize_t n = Push();
    if (n < 0) return Close();
    auto moved = static_cast<size_t>(std::max<ssize_t>(n, 0));
    for (std::string_view& piece : pieces_) {
      const size_t taken = std::min(moved, piece.size());
      piece.remove_prefix(taken);
      moved -= taken;
    }
    // More to go: after the loop's other connections had their turn (a
    // large body must not hold the loop), or once the socket takes more.
    if (!pieces_[0].empty() || !pieces_[1].empty()) {
      if (afterWrite_ == TAfterWrite::Streamed && !streamTimed_) {
        streamTimed_ = true;
        ArmTimer(loops_.Limits().WriteIdleMs);
      }
      return WaitThen(n == 0 && !wantWrite_ ? tcp::socket::wait_read : tcp::socket::wait_write,
                      &THttpConnection::Flush);
    }
  }
  out_.shared.reset();
  switch (afterWrite_) {
    case TAfterWrite::Read:
      return Read();
    case TAfterWrite::FilePiece:
      return WriteFilePiece();
    case TAfterWrite::Replied:
      return Replied();
    case TAfterWrite::Streamed:
      if (streamTimed_) {
        streamTimed_ = false;
        timer_.cancel();
      }
      if (streamPending_.empty()) {
        streamWriting_ = false;
        std::string().swap(buffer_);
        return;
      }
      buffer_.swap(streamPending_);
      streamPending_.clear();
      pieces_ = {buffer_, {}};
      return Write(TAfterWrite::Streamed);
  }
}

void THttpConnection::WriteFilePiece() {
  if (out_.length == 0) return Replied();
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(FilePiece, out_.length)));
  const ssize_t n =
      ::pread(out_.fd, buffer_.data(), buffer_.size(), static_cast<off_t>(out_.offset));
  if (n <= 0) return Close();  // the file shrank or broke: the client sees a short reply
  buffer_.resize(static_cast<size_t>(n));
  out_.offset += static_cast<uint64_t>(n);
  out_.length -= static_cast<uint64_t>(n);
  pieces_ = {buffer_, {}};
  Write(out_.length == 0 ? TAfterWrite::Replied : TAfterWrite::FilePiece);
}

void THttpConnection::Replied() {
  if (out_.stream) return Stream();
  if (!keep_) return Finish();
  // Kept open: nothing of the last reply is held while it waits (moved
  // out and dropped: assigning an empty string would keep the capacity).
  { const THttpOutgoing done = std::move(out_); }
  std::string().swap(buffer_);
  pieces_ = {};
  SetIdle(true);
  ArmTimer(loops_.Limits().KeepAliveIdleMs);
  const TRequestReader::TState state = reader_.Restart();
  if (!reader_.Untouched()) {  // the client sent more before this reply went out
    SetIdle(false);
    ArmTimer(loops_.Limits().ReceiveTimeoutMs);
  }
  // From the loop, not from here: a client sending many requests at once
  // would otherwise deepen this stack with each.
  asio::post(loop_.io, [self = shared_from_this(), state] {
    if (!self->closed_) self->Take(state);
  });
}

void THttpConnection::Stream() {
  timer_.cancel();  // a stream waits for its events, not for a time-out
  stream_ = std::move(out_.stream);
  loops_.StreamBegan();
  { const THttpOutgoing done = std::move(out_); }
  std::string().swap(buffer_);
  pieces_ = {};
  const std::weak_ptr<THttpConnection> self = shared_from_this();
  asio::io_context& io = loop_.io;
  if (!loop_.streams)
    loop_.streams = std::make_shared<THttpStreamLoop>(
        [&io](THttpStreamLoop::TTask task) { asio::post(io, std::move(task)); });
  std::optional<std::string> early = stream_->Attach(
      loop_.streams,
      [self](THttpStream::TBytes bytes) {
        if (const auto connection = self.lock()) connection->StreamBytes(std::move(bytes));
      },
      [self, &io] {
        asio::post(io, [self] {
          if (const auto connection = self.lock()) connection->Close();
        });
      });
  if (!early) return Close();
  WaitThen(tcp::socket::wait_read, &THttpConnection::StreamRead);
  if (!early->empty()) StreamBytes(std::make_shared<const std::string>(std::move(*early)));
}

void THttpConnection::StreamRead() {
  // The client says nothing on a stream: what it sends is let go, and its
  // end (or a broken connection) ends the stream.
  for (;;) {
    const ssize_t n = Pull(loop_.readBuffer.data(), loop_.readBuffer.size());
    if (n < 0) return Close();
    if (n == 0)
      return WaitThen(wantWrite_ ? tcp::socket::wait_write : tcp::socket::wait_read,
                      &THttpConnection::StreamRead);
  }
}

void THttpConnection::StreamBytes(THttpStream::TBytes bytes) {
  if (closed_) return;
  if (streamWriting_) {
    // A reader that cannot keep up holds no more than this.
    if (streamPending_.size() + bytes->size() > THttpStream::MaxPending) return Close();
    streamPending_ += *bytes;
    return;
  }
  streamWriting_ = true;
  // Written from the bytes every viewer shares (let go once written).
  out_.shared = std::move(bytes);
  pieces_ = {*out_.shared, {}};
  Write(TAfterWrite::Streamed);  // within the write idle time, or closed
}

void THttpConnection::Finish() {
  // The whole reply is out: say so to the client (TLS's close_notify, not
  // waiting for the client's), then let it go.
  finished_ = true;
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
  }
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  Close();
}

}  // namespace quorin
