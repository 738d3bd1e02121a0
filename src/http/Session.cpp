/*
 * Keeps sessions in memory and finds them again by id and client address. TSession holds named
 * values under its own mutex, and UserID and UserName answer only while "Status" is "Online".
 * TSessionStore indexes each session by id, by address and by age; the three maps must change
 * together under the store's mutex. That mutex is taken before a session's, so code holding a
 * session's lock must not call the store.
 */
#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/RandomId.h"
#include "core/Text.h"

namespace quorin {

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // npos + 1 wraps to 0, so without this test the last pair would be read again for ever.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The length test keeps the index of '=' in range. For the name "sid", "sidx=1" fails at 'x',
    // and "sid=" gives an empty string, the same as no cookie.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
  }
  return {};
}

std::string TSession::Value(const std::string& name) const {
  std::lock_guard guard(mutex_);
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

void TSession::SetValue(const std::string& name, const std::string& value) {
  std::lock_guard guard(mutex_);
  if (value.empty())
    values_.erase(name);
  else
    values_[name] = value;
  // A later change of "Status" does not lower the flag here, unlike Online(), which reads the
  // current value.
  if (name == "Status" && value == "Online") loggedIn_ = true;
}

bool TSession::LoggedIn() const {
  std::lock_guard guard(mutex_);
  return loggedIn_;
}

bool TSession::Online() const {
  return Value("Status") == "Online";
}

int64_t TSession::UserID() const {
  if (!Online()) return 0;
  const auto id = ParseInteger(Value("UserID"));
  return id && *id > 0 ? *id : 0;
}

std::string TSession::UserName() const {
  return Online() ? Value("UserName") : std::string();
}

void TSession::LogIn(int64_t userId, const std::string& userName) {
  SetValue("UserID", std::to_string(userId));
  SetValue("UserName", userName);
  // Set last: each SetValue locks separately, so a reader on another thread that sees "Online"
  // finds the id and name already stored.
  SetValue("Status", "Online");
}

void TSession::LogOut(const std::string& returnUrl) {
  SetValue("UserID", "");
  SetValue("UserName", "");
  SetValue("URL", returnUrl);
  SetValue("Status", "Offline");
}

void TSessionStore::SetTimeout(int64_t ms) {
  std::lock_guard guard(mutex_);
  timeoutMs_ = ms;
}

int64_t TSessionStore::Timeout() const {
  std::lock_guard guard(mutex_);
  return timeoutMs_;
}

void TSessionStore::SetLimits(size_t perAddress, size_t total) {
  std::lock_guard guard(mutex_);
  maxPerAddress_ = std::max<size_t>(1, perAddress);
  // At least 1, because with 0 the loop in Add would go on asking DropOldest for a victim in an
  // empty store.
  maxSessions_ = std::max<size_t>(1, total);
}

std::shared_ptr<TSession> TSessionStore::Create(const std::string& address) {
  std::lock_guard guard(mutex_);
  if (timeoutMs_ <= 0) return nullptr;
  return Add(NewRandomId(), address);
}

std::shared_ptr<TSession> TSessionStore::Adopt(const std::string& id, const std::string& address) {
  std::lock_guard guard(mutex_);
  if (timeoutMs_ <= 0 || !IsRandomId(id)) return nullptr;
  // A known id returns its existing session, but only to the address that owns it; no second
  // session is made under that id.
  if (const auto it = sessions_.find(id); it != sessions_.end())
    return it->second->Address() == address ? it->second : nullptr;
  return Add(id, address);
}

// Call with mutex_ held. Room is made before the insertion, so the new session cannot be its own
// victim.
std::shared_ptr<TSession> TSessionStore::Add(std::string id, const std::string& address) {
  if (auto it = byAddress_.find(address); it != byAddress_.end())
    while (it->second.size() >= maxPerAddress_) DropOldest(&address);
  while (sessions_.size() >= maxSessions_) DropOldest(nullptr);
  auto session = std::make_shared<TSession>(std::move(id), address, ++serial_);
  sessions_[session->Id()] = session;
  byAddress_[address][session->serial_] = session->Id();
  byAge_[session->serial_] = session->Id();
  return session;
}

void TSessionStore::DropOldest(const std::string* address) {
  const std::map<uint64_t, std::string>& order = address ? byAddress_.at(*address) : byAge_;
  // A logged-in session is kept while a guest can go; guests are the
  // oldest entries in practice, so this seldom looks far.
  std::string victim = order.begin()->second;
  // Serials only grow, so the map runs from oldest to newest. With 4 logged in and 5 and 6 guests,
  // 5 goes; if all are logged in, 4 does.
  for (const auto& [serial, id] : order) {
    if (!sessions_.at(id)->LoggedIn()) {
      victim = id;
      break;
    }
  }
  Remove(sessions_.find(victim));
}

// Call with mutex_ held. sessions_ is erased last because s refers to the session that its entry
// may be the last to own.
void TSessionStore::Remove(std::map<std::string, std::shared_ptr<TSession>>::iterator it) {
  const TSession& s = *it->second;
  auto owner = byAddress_.find(s.Address());
  owner->second.erase(s.serial_);
  if (owner->second.empty()) byAddress_.erase(owner);
  byAge_.erase(s.serial_);
  sessions_.erase(it);
}

std::shared_ptr<TSession> TSessionStore::Find(const std::string& id, const std::string& address) {
  std::lock_guard guard(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->Address() != address) return nullptr;
  std::lock_guard sessionGuard(it->second->mutex_);
  // Restarts the idle time that Expire measures.
  it->second->lastUse_ = std::chrono::steady_clock::now();
  return it->second;
}

void TSessionStore::Discard(const std::string& id) {
  std::lock_guard guard(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) Remove(it);
}

void TSessionStore::DiscardUser(const std::string& userId) {
  // Value gives "" for a missing "UserID", so an empty id would match every session without a
  // user.
  if (userId.empty()) return;
  std::lock_guard guard(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->Value("UserID") == userId)
      Remove(it++);
    else
      ++it;
  }
}

void TSessionStore::Expire() {
  std::lock_guard guard(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    std::chrono::steady_clock::time_point last;
    {
      // Released before Remove, which may destroy the session and this mutex with it.
      std::lock_guard sessionGuard(it->second->mutex_);
      last = it->second->lastUse_;
    }
    if (now - last > std::chrono::milliseconds(timeoutMs_))
      Remove(it++);
    else
      ++it;
  }
}

void TSessionStore::Clear() {
  std::lock_guard guard(mutex_);
  sessions_.clear();
  byAddress_.clear();
  byAge_.clear();
}

size_t TSessionStore::Count() const {
  std::lock_guard guard(mutex_);
  return sessions_.size();
}

size_t TSessionStore::CountOf(const std::string& address) const {
  std::lock_guard guard(mutex_);
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second.size();
}

}  // namespace quorin
