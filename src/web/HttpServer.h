// THttpSeverBase: the embedded HTTP server of the voting site (POCO's
// HTTPServer underneath). At most 20 requests are handled at once; up to 200
// more connections wait in the queue (and the listen backlog is as deep), so
// no connection is refused while the queue has room. One request per
// connection (keep-alive off); a client that sends nothing is dropped after
// the receive time-out. A request body over 1 MiB is refused unread.
//
// Every reply carries the Server header "Halvorn Quorin Server". Text
// replies are "text/html;charset=GB2312" encoded as GB18030; an empty text
// is sent with length 0; an exception escaping the handler gives status 500
// with its message.
//
// Threads: SetBinding, StartServer, StopServer and IsActive are for one
// controlling thread (the console's or the daemon's main thread);
// CommandGet runs on the workers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "HttpTypes.h"

namespace quorin {

class THttpSeverBase {
 public:
  static constexpr int MaxConnections = 20;
  static constexpr int ListenQueue = 200;
  static constexpr size_t MaxBodyBytes = 1 << 20;
  static constexpr const char* ServerName = "Halvorn Quorin Server";

  THttpSeverBase();
  virtual ~THttpSeverBase();
  THttpSeverBase(const THttpSeverBase&) = delete;
  THttpSeverBase& operator=(const THttpSeverBase&) = delete;

  // True when an IPv4 TCP socket (address reuse on) can be bound to the
  // address ("" = all) and port. A failure is logged. The socket is closed.
  static bool IsPortFree(const std::string& address, int port);

  // Port and session time-out of the next start; ignored while active.
  void SetBinding(const std::string& address, int port, int64_t sessionTimeoutMs);
  int Port() const { return port_; }

  // Stops a running server, runs BeforeStart, and starts listening. False
  // (and the cause logged) when it could not start.
  bool StartServer();
  // Stops listening, closes the open connections and waits for the workers;
  // runs AfterStop. False (logged) on error.
  bool StopServer();
  bool IsActive() const;

  // The number of requests being handled, handed to this callback on the
  // worker thread whenever it changes (the console moves it to its thread),
  // while counting is on.
  void SetConnectionCallback(std::function<void(int)> callback);
  void CountConnections(bool on) { countConnections_ = on; }
  int ConnectionCount() const { return connections_.load(); }

  // The receive time-out for a client that sends nothing (default 10 s).
  void SetReceiveTimeout(int ms) { receiveTimeoutMs_ = ms; }

 protected:
  // Handles one request (on a worker thread).
  virtual void CommandGet(TRequest& request, TReply& reply) = 0;
  // An exception outside request handling (on a worker thread).
  virtual void ServerException(const std::string& message) = 0;
  // The session a cookie names for a client address, or null.
  virtual std::shared_ptr<TSession> FindSession(const std::string& /*id*/,
                                                const std::string& /*address*/) {
    return nullptr;
  }
  // Hooks around start and stop; exceptions make StartServer fail.
  virtual void BeforeStart() {}
  virtual void AfterStop() {}
  int64_t SessionTimeoutMs() const { return sessionTimeoutMs_; }

 private:
  class THandler;
  class TFactory;
  class TImpl;
  void CountConnection(int delta);

  std::string address_;
  int port_ = 80;
  int64_t sessionTimeoutMs_ = 3600000;
  int receiveTimeoutMs_ = 10000;
  std::atomic<int> connections_{0};
  bool countConnections_ = false;
  std::function<void(int)> onConnections_;
  std::unique_ptr<TImpl> impl_;
};

// The content type of a served file, by its extension.
std::string ContentTypeOf(const std::filesystem::path& file);

}  // namespace quorin
