// One client connection of the host, on its loop's network thread only (a
// handler sees just the request and its address). It reads one request
// within the receive time-out, answers it with the host's help, writes the
// reply (a file in pieces, never whole in memory), and ends: one request
// per connection. A reply whose reader takes nothing for the write idle time
// is abandoned. "Expect: 100-continue" is answered before the body.
#pragma once

#include <array>
#include <memory>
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

  // The loops count the connection as open from here on.
  THttpConnection(TNetworkLoops& loops, TNetworkLoop& loop, boost::asio::ip::tcp::socket socket,
                  std::string address);
  ~THttpConnection();

  // Starts reading (on the loop's thread).
  void Start();
  // Closes the socket at once (on the loop's thread); idempotent.
  void Close();
  // From a handler thread: the reply, written on the loop's thread.
  void Send(THttpOutgoing out);
  const std::string& Address() const { return address_; }
  // Whether the client is still sending its request.
  bool Reading() const { return !closed_ && reader_.State() == TRequestReader::TState::NeedMore; }

 private:
  void Read();
  void Reply(THttpOutgoing out);
  void ArmTimer(int ms);
  void Write(std::string bytes, bool thenClose);
  void WriteShared(std::string head);
  void WriteFilePiece();
  void Finish();

  TNetworkLoops& loops_;
  TNetworkLoop& loop_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::string address_;
  TRequestReader reader_;
  std::array<char, ReadPiece> piece_{};
  THttpOutgoing out_;
  std::string buffer_;
  bool closed_ = false;
  bool finished_ = false;  // the whole reply is out and the sending side shut
};

}  // namespace quorin
