/*
 * Drives one client connection as a chain of callbacks: an optional PROXY header, an optional TLS
 * handshake, then rounds of reading a request, replying and waiting for the next. Every pending
 * handler holds a shared_ptr to the connection, which keeps it alive, and those that read or write
 * check closed_, since Close may have run meanwhile. Reads and writes take turns, so one buffer_
 * serves them all. Everything is meant to run on the connection's own loop; Send is the way in for
 * replies made elsewhere.
 */
#include "HttpConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "ProxyHeader.h"

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// address may later give way to the client named in a PROXY header; counted stays as it is,
// because Close must release the same entry that was counted.
THttpConnection::THttpConnection(TNetworkLoops& loops, TNetworkLoop& loop, tcp::socket socket,
                                 std::string address, std::string counted,
                                 const TServing& serving)
    : loops_(loops),
      loop_(loop),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      address_(std::move(address)),
      counted_(std::move(counted)),
      serving_(serving) {}

THttpConnection::~THttpConnection() {
  // Later than the Release in Close: a closed connection still exists until its last pending
  // handler has let go.
  loops_.Gone();
}

// Cannot be part of the constructor, since shared_from_this works only once a shared_ptr owns the
// object.
void THttpConnection::Start() {
  // A bare pointer that keeps nothing alive, so Close has to take it out again.
  loop_.connections.insert(this);
  const TNetworkLoops::TLimits& limits = loops_.Limits();
  // One deadline for the PROXY header, the handshake and the whole first request. Further reads do
  // not renew it, so sending a byte now and then does not hold the connection open.
  ArmTimer(limits.ReceiveTimeoutMs);
  if (serving_.Tls) {
    if (limits.TlsContext) tlsContext_ = limits.TlsContext();
    // Without a context the connection is closed rather than served in the clear.
    if (!tlsContext_) return Close();
    tls_ = std::make_unique<TTlsStream>(socket_, *tlsContext_);
  }
  // Only peers that Unlimited accepts may name another client address. From others such a header
  // is taken for ordinary input.
  if (limits.ProxyProtocol && limits.Unlimited && limits.Unlimited(address_)) return ReadProxy();
  if (tls_) return Handshake({});
  Read();
}

void THttpConnection::ArmTimer(int ms) {
  // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
  // nothing. So there is one deadline at a time.
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Close();  // too slow: the request, the reader of the reply, or idle
  });
}

void THttpConnection::Close() {
  // Several handlers may each end up here; only the first call counts, so the address is released
  // once.
  if (closed_) return;
  SetIdle(false);
  closed_ = true;
  // Also frees the reference that the waiting timer handler holds on this object.
  timer_.cancel();
  boost::system::error_code ignored;
  // After a complete reply Finish has already said goodbye; otherwise both directions are cut
  // here.
  if (!finished_) socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  loop_.connections.erase(this);
  loops_.Release(counted_);
}

void THttpConnection::SetIdle(bool idle) {
  // Keeps BecomeIdle and EndIdle strictly in pairs, however often the same state is set.
  if (idle_ == idle) return;
  idle_ = idle;
  if (idle)
    loops_.BecomeIdle(shared_from_this());
  else
    loops_.EndIdle(*this);
}

void THttpConnection::ReadProxy() {
  // The header comes in the clear, before any TLS.
  socket_.async_read_some(asio::buffer(piece_), [self = shared_from_this()](
                                                    const boost::system::error_code& ec, size_t n) {
    if (ec || self->closed_) return self->Close();
    // The header may arrive in pieces, so they are gathered and parsed again from the start each
    // time.
    self->buffer_.append(self->piece_.data(), n);
    size_t used = 0;
    std::string client;
    switch (ReadProxyHeader(self->buffer_, used, client)) {
      case TProxyHeaderState::NeedMore:
        return self->ReadProxy();
      case TProxyHeaderState::Invalid:
        return self->Close();
      case TProxyHeaderState::Done:
        break;
    }
    // A header that names no client leaves the address of the peer itself.
    if (!client.empty()) self->address_ = std::move(client);
    // Bytes after the header already belong to the handshake or the first request. They cannot be
    // read from the socket again, so they are handed on.
    std::string rest = self->buffer_.substr(used);
    self->buffer_.clear();
    if (self->tls_) return self->Handshake(std::move(rest));
    if (rest.empty()) return self->Read();
    self->Take(self->reader_.Feed(rest));
  });
}

void THttpConnection::Handshake(std::string early) {
  // `early`: bytes of the handshake read with the PROXY header.
  buffer_ = std::move(early);
  // The early bytes must stay in place until the handshake ends, hence a member and not the
  // parameter.
  tls_->async_handshake(TTlsStream::server, asio::buffer(buffer_),
                        [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                          self->buffer_.clear();
                          if (ec || self->closed_) return self->Close();
                          self->Read();
                        });
}

void THttpConnection::Read() {
  OnStream([this](auto& stream) {
    stream.async_read_some(asio::buffer(piece_), [self = shared_from_this()](
                                                     const boost::system::error_code& ec, size_t n) {
      if (ec || self->closed_) return self->Close();
      if (self->idle_) {  // the next request begins: it has the receive time-out
        self->SetIdle(false);
        self->ArmTimer(self->loops_.Limits().ReceiveTimeoutMs);
      }
      self->Take(self->reader_.Feed(std::string_view(self->piece_.data(), n)));
    });
  });
}

void THttpConnection::Take(TRequestReader::TState state) {
  switch (state) {
    case TRequestReader::TState::NeedMore:
      // A client that asked for "100 Continue" may hold back its body until it gets this line.
      // Reading goes on only after the line is written.
      if (reader_.TakeContinueRequest()) {
        buffer_ = "HTTP/1.1 100 Continue\r\n\r\n";
        OnStream([this](auto& stream) {
          asio::async_write(stream, asio::buffer(buffer_),
                            [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                              if (e || self->closed_) return self->Close();
                              self->Read();
                            });
        });
        return;
      }
      return Read();
    case TRequestReader::TState::Failed: {
      // After a malformed request there is no telling where the next one begins, so the connection
      // ends with this reply.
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
  // The client has done its part, so no deadline runs while a handler works on the answer.
  timer_.cancel();
  TRawRequest request = reader_.Take();
  request.OverTls = tls_ != nullptr;
  ++served_;
  // served_ already includes this request: with a limit of 100, the hundredth is still answered
  // but closes the connection.
  keep_ = serving_.KeepAlive && request.KeepAlive &&
          served_ < loops_.Limits().MaxRequestsPerConnection;
  THttpOutgoing out;
  if (serving_.RedirectToTlsPort > 0) {
    out.head = HttpsRedirectReply(request, serving_.RedirectToTlsPort, std::time(nullptr));
    return Reply(std::move(out));
  }
  // What memory alone answers goes out at once; the rest waits for a handler.
  THttpConnectionHost& host = loops_.Host();
  if (host.AnswerAtOnce(request, address_, out)) return Reply(std::move(out));
  // When the queue does not take the request, the connection closes without a reply.
  if (!host.Queue(shared_from_this(), std::move(request))) Close();
}

void THttpConnection::Send(THttpOutgoing out) {
  // Posted and not called directly, so a handler on another thread does not touch the connection's
  // state. The reply is moved along, with any file it carries.
  asio::post(loop_.io, [self = shared_from_this(), out = std::move(out)]() mutable {
    self->Reply(std::move(out));
  });
}

void THttpConnection::Reply(THttpOutgoing out) {
  if (closed_) return;  // the file, if any, closes with `out`
  out_ = std::move(out);
  // The head has to announce what Replied will do, so both go by the same keep_. HSTS is passed on
  // for TLS only.
  AdjustHead(out_.head, keep_, serving_.Tls ? serving_.HstsSeconds : 0);
  if (out_.fd >= 0) {
    const int size = FileSendBuffer;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  std::string first = std::move(out_.head);
  if (out_.shared) return WriteShared(std::move(first));
  first += out_.body;
  out_.body.clear();
  // Without a file this one write is the whole reply; with one, the pieces follow.
  Write(std::move(first), out_.fd < 0);
}

void THttpConnection::Write(std::string bytes, bool last) {
  buffer_ = std::move(bytes);
  // Started anew for each write, so a large file may take long as long as every piece gets through
  // in time.
  ArmTimer(loops_.Limits().WriteIdleMs);
  OnStream([this, last](auto& stream) {
    asio::async_write(
        stream, asio::buffer(buffer_),
        [self = shared_from_this(), last](const boost::system::error_code& ec, size_t) {
          if (ec || self->closed_) return self->Close();
          if (last) return self->Replied();
          self->WriteFilePiece();
        });
  });
}

void THttpConnection::WriteShared(std::string head) {
  // The head, then the shared body straight from where it is kept.
  buffer_ = std::move(head);
  ArmTimer(loops_.Limits().WriteIdleMs);
  // The array may be local because the write copies the descriptors; the bytes they point to live
  // in buffer_ and out_.shared until the handler runs.
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(buffer_), asio::buffer(*out_.shared)};
  OnStream([this, &pieces](auto& stream) {
    asio::async_write(stream, pieces,
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        // Dropped after a failed write too, so a dead connection does not hold on
                        // to the shared body.
                        self->out_.shared.reset();
                        if (ec || self->closed_) return self->Close();
                        self->Replied();
                      });
  });
}

void THttpConnection::WriteFilePiece() {
  // An empty file: the head was everything.
  if (out_.length == 0) return Replied();
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(FilePiece, out_.length)));
  const ssize_t n =
      ::pread(out_.fd, buffer_.data(), buffer_.size(), static_cast<off_t>(out_.offset));
  if (n <= 0) return Close();  // the file shrank or broke: the client sees a short reply
  // A read may bring less than asked for. Only what came is sent and counted, and the next piece
  // starts behind it.
  buffer_.resize(static_cast<size_t>(n));
  out_.offset += static_cast<uint64_t>(n);
  out_.length -= static_cast<uint64_t>(n);
  Write(std::move(buffer_), out_.length == 0);
}

void THttpConnection::Replied() {
  if (!keep_) return Finish();
  // Kept open: nothing of the last reply is held while it waits.
  out_ = THttpOutgoing{};
  buffer_ = std::string();
  SetIdle(true);
  ArmTimer(loops_.Limits().KeepAliveIdleMs);
  // Parses whatever the reader still holds from the last read. If that is nothing, wait for the
  // client; otherwise go on from this state, as the client may send no more until it has an
  // answer.
  const TRequestReader::TState state = reader_.Restart();
  if (reader_.Untouched()) return Read();
  // The client sent its next request before this reply went out.
  SetIdle(false);
  ArmTimer(loops_.Limits().ReceiveTimeoutMs);
  Take(state);
}

void THttpConnection::Finish() {
  // The whole reply is out: say so to the client, then let it go.
  finished_ = true;
  if (tls_) {
    // Limits the wait for a client that never answers the TLS goodbye.
    ArmTimer(TlsShutdownMs);
    tls_->async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
      self->Close();
    });
    return;
  }
  boost::system::error_code ignored;
  // Ends the sending side only, after the last bytes of the reply. finished_ then keeps Close from
  // cutting both directions.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  Close();
}

}  // namespace quorin
