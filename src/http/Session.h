// Visitor sessions: named text values per visitor, found by a cookie the
// site names and only for the address the session was created for.
// Ids come from a cryptographic random source (128 bits). A session unused
// for longer than the time-out is discarded; a time-out of 0 switches
// sessions off.
//
// The store is bounded so that no client can fill the memory: at most
// MaxPerAddress sessions per client address and MaxSessions in all. A new
// session beyond a bound first drops the oldest session (of that address,
// or of all) that never logged in ("Status" never "Online"), and only when
// there is none the oldest of all. The bound per address is generous, since
// a school or an office may vote from behind one address.
//
// Thread-safe: the store has its own lock, each session its own lock around
// its values.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorin {

class TSession {
 public:
  // serial: the creation order the store gives it.
  TSession(std::string id, std::string address, uint64_t serial)
      : id_(std::move(id)), address_(std::move(address)), serial_(serial) {}
  const std::string& Id() const { return id_; }
  const std::string& Address() const { return address_; }
  // The value of a name, "" when absent. Setting "" removes the name.
  std::string Value(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);
  // Whether "Status" was ever "Online" (a visitor who logged in).
  bool LoggedIn() const;

  // The visitor's login, kept as the values "UserID", "UserName", "Status"
  // ("Online" or "Offline") and "URL" (where to go after logging in).
  // Online: "Status" is "Online", nothing else.
  bool Online() const;
  // The logged-in user's id while Online and above 0; else 0.
  int64_t UserID() const;
  // The logged-in user's name while Online; else "".
  std::string UserName() const;
  std::string ReturnUrl() const { return Value("URL"); }
  // Logs the visitor in as that user.
  void LogIn(int64_t userId, const std::string& userName);
  // Logs the visitor out: no user, "Status" "Offline", and `returnUrl` as
  // where to go after the next login ("" for none).
  void LogOut(const std::string& returnUrl = "");

 private:
  friend class TSessionStore;
  const std::string id_;
  const std::string address_;
  const uint64_t serial_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool loggedIn_ = false;
  std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
};

// The value of the cookie `name` in a Cookie header ("a=1; b=2"); "" when absent.
std::string CookieValue(std::string_view header, std::string_view name);

class TSessionStore {
 public:
  static constexpr size_t MaxPerAddress = 5000;
  static constexpr size_t MaxSessions = 100000;

  // Milliseconds; 0 switches sessions off.
  void SetTimeout(int64_t ms);
  int64_t Timeout() const;
  bool Enabled() const { return Timeout() > 0; }

  // A new session for a client address (dropping others when a bound is
  // reached, see above); null when sessions are off.
  std::shared_ptr<TSession> Create(const std::string& address);
  // A session of a known id (one another server created) for the address,
  // under the same bounds as Create; the session of that id when there is
  // one already (null when it belongs to another address); null when
  // sessions are off or `id` is not a random id.
  std::shared_ptr<TSession> Adopt(const std::string& id, const std::string& address);
  // The session of that id created for that address, its last use
  // refreshed; null when there is none.
  std::shared_ptr<TSession> Find(const std::string& id, const std::string& address);
  // Forgets one session (a visitor logging in or out); unknown ids are
  // ignored.
  void Discard(const std::string& id);
  // Forgets every session whose "UserID" is `userId`.
  void DiscardUser(const std::string& userId);
  // Discards the sessions unused for longer than the time-out.
  void Expire();
  void Clear();
  size_t Count() const;
  size_t CountOf(const std::string& address) const;

  // The bounds (tests use small ones).
  void SetLimits(size_t perAddress, size_t total);

 private:
  // Under mutex_: drops one session to make room, from `address` only when
  // given. Guests (never logged in) go first, oldest first.
  void DropOldest(const std::string* address);
  // Under mutex_: a new session of that id, making room first.
  std::shared_ptr<TSession> Add(std::string id, const std::string& address);
  void Remove(std::map<std::string, std::shared_ptr<TSession>>::iterator it);

  mutable std::mutex mutex_;
  int64_t timeoutMs_ = 3600000;
  size_t maxPerAddress_ = MaxPerAddress, maxSessions_ = MaxSessions;
  uint64_t serial_ = 0;
  std::map<std::string, std::shared_ptr<TSession>> sessions_;
  // Creation order of the sessions of each address, and of all: serial -> id.
  std::map<std::string, std::map<uint64_t, std::string>> byAddress_;
  std::map<uint64_t, std::string> byAge_;
};

}  // namespace quorin
