// Logins valid on every server that shares the vote database: a visitor who
// logged in on one server is logged in on the others, and logging out (or
// an account's sessions ending) holds on all of them. The login is saved in
// the database (SharedSessions.h) when it happens; a server that does not
// know a session's id looks there before treating the visitor as new.
// While the visitor is active the saved row is kept fresh (at most once a
// minute), and rows unused for the session time-out are deleted. A login
// known in memory is checked against its row before each use, so a logout
// on any server ends it on all. Failed log-ins are counted here too, so the
// login throttle holds across the servers.
//
// Off (every call a no-op) unless the database is shared by servers: a
// single server keeps its sessions in memory only. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/Session.h"

namespace quorin {

class TDBQuorin;

class TSharedLogins {
 public:
  explicit TSharedLogins(TDBQuorin& db);
  bool Enabled() const { return enabled_; }

  // The logged-in session another server saved for that id and address,
  // added to `store`; null when there is none (or it has expired).
  std::shared_ptr<TSession> Find(TSessionStore& store, const std::string& id,
                                 const std::string& address, int64_t timeoutMs);
  // A logged-in session found in memory is to be used: false when it was
  // ended on another server meanwhile (then it must go here too); else its
  // row is refreshed now and then. True for guests and when off.
  bool StillValid(const TSession& session);
  // After a login on this server.
  void LoggedIn(const TSession& session);
  // The session ended or logged out.
  void Ended(const std::string& sessionId);
  void EndedUser(int64_t userId);
  // Deletes the rows unused for longer than the time-out, and failed
  // log-ins older than the guard's window.
  void Expire(int64_t timeoutMs);

  // Login throttling across the servers, on top of each server's own guard
  // (same rule, AttemptGuard.h): whether an attempt for the key may be
  // checked now, counting it as failed when it may. True when off.
  bool TakeAttempt(const std::string& key, int freeAttempts);
  void AttemptSucceeded(const std::string& key);
  void RefundAttempt(const std::string& key);

 private:
  TDBQuorin& db_;
  const bool enabled_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> refreshed_;
};

}  // namespace quorin
