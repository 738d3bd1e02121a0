#include "HttpConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace quorin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

THttpConnection::THttpConnection(TNetworkLoops& loops, TNetworkLoop& loop, tcp::socket socket,
                                 std::string address)
    : loops_(loops),
      loop_(loop),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      address_(std::move(address)) {}

THttpConnection::~THttpConnection() {
  loops_.Gone();
}

void THttpConnection::Start() {
  loop_.connections.insert(this);
  ArmTimer(loops_.Limits().ReceiveTimeoutMs);
  Read();
}

void THttpConnection::ArmTimer(int ms) {
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Close();  // too slow: the request, or the reader of the reply
  });
}

void THttpConnection::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  boost::system::error_code ignored;
  if (!finished_) socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  loop_.connections.erase(this);
  loops_.Release(address_);
}

void THttpConnection::Read() {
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
        return self->Write(EmptyReply(11, self->reader_.ErrorStatus(), std::time(nullptr)), true);
      case TRequestReader::TState::Complete: {
        self->timer_.cancel();
        // What memory alone answers goes out at once; the rest waits for a
        // handler.
        TRawRequest request = self->reader_.Take();
        THttpOutgoing out;
        THttpConnectionHost& host = self->loops_.Host();
        if (host.AnswerAtOnce(request, self->address_, out)) return self->Reply(std::move(out));
        if (!host.Queue(self, std::move(request))) self->Close();
        return;
      }
    }
  });
}

void THttpConnection::Send(THttpOutgoing out) {
  asio::post(loop_.io, [self = shared_from_this(), out = std::move(out)]() mutable {
    self->Reply(std::move(out));
  });
}

void THttpConnection::Reply(THttpOutgoing out) {
  if (closed_) return;  // the file, if any, closes with `out`
  out_ = std::move(out);
  if (out_.fd >= 0) {
    const int size = FileSendBuffer;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  std::string first = std::move(out_.head);
  if (out_.shared) return WriteShared(std::move(first));
  first += out_.body;
  out_.body.clear();
  Write(std::move(first), out_.fd < 0);
}

void THttpConnection::Write(std::string bytes, bool thenClose) {
  buffer_ = std::move(bytes);
  ArmTimer(loops_.Limits().WriteIdleMs);
  asio::async_write(
      socket_, asio::buffer(buffer_),
      [self = shared_from_this(), thenClose](const boost::system::error_code& ec, size_t) {
        if (ec || self->closed_) return self->Close();
        if (thenClose) return self->Finish();
        self->WriteFilePiece();
      });
}

void THttpConnection::WriteShared(std::string head) {
  // The head, then the shared body straight from where it is kept.
  buffer_ = std::move(head);
  ArmTimer(loops_.Limits().WriteIdleMs);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(buffer_), asio::buffer(*out_.shared)};
  asio::async_write(socket_, pieces,
                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                      self->out_.shared.reset();
                      if (ec || self->closed_) return self->Close();
                      self->Finish();
                    });
}

void THttpConnection::WriteFilePiece() {
  if (out_.length == 0) return Finish();
  buffer_.resize(static_cast<size_t>(std::min<uint64_t>(FilePiece, out_.length)));
  const ssize_t n =
      ::pread(out_.fd, buffer_.data(), buffer_.size(), static_cast<off_t>(out_.offset));
  if (n <= 0) return Close();  // the file shrank or broke: the client sees a short reply
  buffer_.resize(static_cast<size_t>(n));
  out_.offset += static_cast<uint64_t>(n);
  out_.length -= static_cast<uint64_t>(n);
  Write(std::move(buffer_), out_.length == 0);
}

void THttpConnection::Finish() {
  // The whole reply is out: say so to the client, then let it go.
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  finished_ = true;
  Close();
}

}  // namespace quorin
