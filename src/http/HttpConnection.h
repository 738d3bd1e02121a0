// One client connection of the host, on its loop's network thread only (a
// handler sees just the request and its address). When its listener says
// so it first reads a PROXY protocol header (from a trusted proxy) and
// shakes hands for TLS, both within the receive time-out. It reads a
// request within the receive time-out, answers it with the host's help,
// writes the reply (a file in pieces, never whole in memory), and then
// either ends or, when the listener keeps connections and the client
// agrees, waits up to the keep-alive idle time for the next request (at
// most MaxRequestsPerConnection in all). A reply whose reader takes nothing
// for the write idle time is abandoned. "Expect: 100-continue" is answered
// before the body.
//
// The socket is non-blocking and waited on for readiness; bytes go through
// OpenSSL on the socket itself (TLS) or straight to it, so a connection
// waiting for its next request holds no buffer: reads land in the loop's
// buffer, and OpenSSL gives its record buffers back while idle.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "NetworkLoops.h"

namespace quorin {

class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
 public:
  static constexpr size_t FilePiece = 64 * 1024;
  // The kernel's send buffer of a file reply (it doubles what is asked): a
  // slow reader of a large file holds this much memory, not megabytes.
  static constexpr int FileSendBuffer = 128 * 1024;
  // The most one write moves before the loop's other connections have a turn.
  static constexpr size_t WritePiece = 64 * 1024;
  // What one TLS record holds.
  static constexpr size_t TlsRecordBytes = 16 * 1024;
  // Between two looks at a PROXY header that has not arrived whole.
  static constexpr int ProxyHeaderPauseMs = 10;

  // The loops count the connection as open from here on; `counted` is the
  // key its address is counted by.
  THttpConnection(TNetworkLoops& loops, TNetworkLoop& loop, boost::asio::ip::tcp::socket socket,
                  std::string address, std::string counted, const TServing& serving);
  ~THttpConnection();

  // Starts reading (on the loop's thread).
  void Start();
  // Closes the socket at once (on the loop's thread); idempotent.
  void Close();
  // From a handler thread: the reply, written on the loop's thread.
  void Send(THttpOutgoing out);
  // The client's address: the peer's, or the one its trusted proxy's PROXY
  // header names.
  const std::string& Address() const { return address_; }
  const std::string& Counted() const { return counted_; }
  // Whether the client is still sending a request (or its PROXY header, or
  // its TLS handshake).
  bool Reading() const {
    return !closed_ && !idle_ && !stream_ && reader_.State() == TRequestReader::TState::NeedMore;
  }
  // Whether the connection waits for its next request with nothing sent yet.
  bool Idle() const { return !closed_ && idle_; }

 private:
  using TStep = void (THttpConnection::*)();
  // What follows once the bytes being written are out.
  enum class TAfterWrite { Read, FilePiece, Replied, Streamed };

  // Runs `step` once the socket is ready to read (or write).
  void WaitThen(boost::asio::socket_base::wait_type what, TStep step);
  // Moves bytes, in (to `into`) or out (from pieces_): > 0 moved, 0 not now
  // (the caller waits as wantWrite_ says), -1 the connection ended or broke.
  ssize_t Pull(char* into, size_t size);
  ssize_t Push();
  // The same for what SSL_read or SSL_write returned; sets wantWrite_.
  ssize_t TlsOutcome(int result);
  void ReadProxy();
  void PeekProxy();
  void Handshake();
  void Read();
  void Receive();
  void Take(TRequestReader::TState state);
  void Dispatch();
  void Reply(THttpOutgoing out);
  void ArmTimer(int ms);
  // The reader's judge of body limits, from the loops' limits (none when
  // they have no BodyLimit).
  TRequestReader::TBodyLimit BodyJudge();
  void Write(TAfterWrite then);
  void Flush();
  void WriteFilePiece();
  void Replied();
  // A held stream (HttpStream.h): its head is out; from here on it writes
  // what the site sends, and reads only to see the client go.
  void Stream();
  void StreamRead();
  void StreamBytes(THttpStream::TBytes bytes);
  void SetIdle(bool idle);
  void Finish();

  struct TFreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  TNetworkLoops& loops_;
  TNetworkLoop& loop_;
  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<SSL, TFreeSsl> ssl_;  // TLS on the socket, or null
  boost::asio::steady_timer timer_;
  std::unique_ptr<boost::asio::steady_timer> pause_;  // PROXY header only
  std::string address_;
  const std::string counted_;
  const TServing serving_;
  TRequestReader reader_;
  THttpOutgoing out_;
  // The bytes being written: `buffer_`, then a shared body if any.
  std::string buffer_;
  std::array<std::string_view, 2> pieces_;
  TAfterWrite afterWrite_ = TAfterWrite::Replied;
  std::shared_ptr<THttpStream> stream_;  // held open after its head
  std::string streamPending_;            // sent while a write was under way
  bool streamWriting_ = false;
  bool streamTimed_ = false;  // the write idle time-out runs for a waiting event
  int served_ = 0;            // requests answered on this connection
  bool keep_ = false;         // the connection stays open after this reply
  bool idle_ = false;         // waiting for the next request
  bool wantWrite_ = false;    // TLS waits for the socket to take bytes
  bool closed_ = false;
  bool finished_ = false;  // the whole reply is out and the sending side shut
  bool proxied_ = false;   // it began with a PROXY header
  bool proxyOwn_ = false;  // one naming no client
  // Its place among the idle connections; guarded by the loops' idle mutex.
  friend class TNetworkLoops;
  std::optional<std::list<std::weak_ptr<THttpConnection>>::iterator> idleEntry_;
};

}  // namespace quorin
