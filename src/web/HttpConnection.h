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
#pragma once

#include <array>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "NetworkLoops.h"

namespace quorin {

class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
 public:
  static constexpr size_t ReadPiece = 8192;
  static constexpr size_t FilePiece = 64 * 1024;
  // The kernel's send buffer of a file reply (it doubles what is asked): a
  // slow reader of a large file holds this much memory, not megabytes.
  static constexpr int FileSendBuffer = 128 * 1024;
  // How long a TLS connection waits for the client's close_notify.
  static constexpr int TlsShutdownMs = 1000;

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
    return !closed_ && !idle_ && reader_.State() == TRequestReader::TState::NeedMore;
  }
  // Whether the connection waits for its next request with nothing sent yet.
  bool Idle() const { return !closed_ && idle_; }

 private:
  using TTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

  // Calls f with the stream the bytes go through: TLS or the plain socket.
  template <class F>
  void OnStream(F&& f) {
    if (tls_)
      f(*tls_);
    else
      f(socket_);
  }
  void ReadProxy();
  void Handshake(std::string early);
  void Read();
  void Take(TRequestReader::TState state);
  void Dispatch();
  void Reply(THttpOutgoing out);
  void ArmTimer(int ms);
  void Write(std::string bytes, bool last);
  void WriteShared(std::string head);
  void WriteFilePiece();
  void Replied();
  void SetIdle(bool idle);
  void Finish();

  TNetworkLoops& loops_;
  TNetworkLoop& loop_;
  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<boost::asio::ssl::context> tlsContext_;  // kept for the stream
  std::unique_ptr<TTlsStream> tls_;
  boost::asio::steady_timer timer_;
  std::string address_;
  const std::string counted_;
  const TServing serving_;
  TRequestReader reader_;
  std::array<char, ReadPiece> piece_{};
  THttpOutgoing out_;
  std::string buffer_;
  int served_ = 0;         // requests answered on this connection
  bool keep_ = false;      // the connection stays open after this reply
  bool idle_ = false;      // waiting for the next request
  bool closed_ = false;
  bool finished_ = false;  // the whole reply is out and the sending side shut
  // Its place among the idle connections; guarded by the loops' idle mutex.
  friend class TNetworkLoops;
  std::optional<std::list<std::weak_ptr<THttpConnection>>::iterator> idleEntry_;
};

}  // namespace quorin
