// Visitor sessions: named text values per visitor, found by the cookie
// "IDHTTPSESSIONID" and only for the address the session was created for.
// Ids come from a cryptographic random source (128 bits). A session unused
// for longer than the time-out is discarded; a time-out of 0 switches
// sessions off. Thread-safe: the store has its own lock, each session its
// own lock around its values.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorin {

class TSession {
 public:
  TSession(std::string id, std::string address)
      : id_(std::move(id)), address_(std::move(address)) {}
  const std::string& Id() const { return id_; }
  const std::string& Address() const { return address_; }
  // The value of a name, "" when absent. Setting "" removes the name.
  std::string Value(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);

 private:
  friend class TSessionStore;
  const std::string id_;
  const std::string address_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
};

class TSessionStore {
 public:
  static constexpr const char* CookieName = "IDHTTPSESSIONID";

  // Milliseconds; 0 switches sessions off.
  void SetTimeout(int64_t ms);
  int64_t Timeout() const;
  bool Enabled() const { return Timeout() > 0; }

  // A new session for a client address; null when sessions are off.
  std::shared_ptr<TSession> Create(const std::string& address);
  // The session of that id created for that address, its last use
  // refreshed; null when there is none.
  std::shared_ptr<TSession> Find(const std::string& id, const std::string& address);
  // Discards the sessions unused for longer than the time-out.
  void Expire();
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  int64_t timeoutMs_ = 3600000;
  std::map<std::string, std::shared_ptr<TSession>> sessions_;
};

}  // namespace quorin
