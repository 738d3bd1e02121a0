/*
 * Keeps a database row for each shared login and, in this server's memory, the time the row was
 * last written. LoggedIn records both, Find turns another server's row into a local session, and
 * StillValid reads the row on each use but writes it only when the remembered time is a minute
 * old. The mutex guards just that map and is not held during database calls.
 */
#include "SharedLogins.h"

#include "core/DateTime.h"
#include "core/RandomId.h"
#include "data/SharedSessions.h"
#include "http/AttemptGuard.h"

namespace quorin {

namespace {

constexpr auto kRefreshEvery = std::chrono::minutes(1);

// Julian day number, local time, as the database's dates.
double NowJulian() {
  return NowLocal() + JulianDayOfDateTimeZero;
}

}  // namespace

TSharedLogins::TSharedLogins(TDBQuorin& db) : db_(db), enabled_(db.SharedByServers()) {}

std::shared_ptr<TSession> TSharedLogins::Find(TSessionStore& store, const std::string& id,
                                              const std::string& address, int64_t timeoutMs) {
  if (!enabled_ || !IsRandomId(id)) return nullptr;
  const auto row = LoadSession(db_, id);
  if (!row || row->Address != address || row->UserID <= 0) return nullptr;
  // LastSeen counts in days, so the time-out is converted: 1800000 ms, half an hour, is about
  // 0.0208 days.
  if (NowJulian() - row->LastSeen > static_cast<double>(timeoutMs) / 86400000.0) return nullptr;
  auto session = store.Adopt(id, address);
  if (!session) return nullptr;
  session->LogIn(row->UserID, row->UserName);
  std::lock_guard guard(mutex_);
  refreshed_[id] = std::chrono::steady_clock::now();
  return session;
}

bool TSharedLogins::StillValid(const TSession& session) {
  if (!enabled_ || !session.Online()) return true;
  const auto row = LoadSession(db_, session.Id());
  if (!row || row->UserID != session.UserID()) return false;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(mutex_);
    // A session without an entry gets one at the clock's zero, normally long past, so its row is
    // refreshed at once.
    auto& at = refreshed_[session.Id()];
    if (now - at < kRefreshEvery) return true;
    // Set under the lock and before the write, so that requests arriving together do not all touch
    // the row.
    at = now;
  }
  TouchSession(db_, session.Id(), NowJulian());
  return true;
}

void TSharedLogins::LoggedIn(const TSession& session) {
  if (!enabled_) return;
  SaveSession(db_,
              {session.Id(), session.Address(), session.UserID(), session.UserName(), NowJulian()});
  std::lock_guard guard(mutex_);
  refreshed_[session.Id()] = std::chrono::steady_clock::now();
}

void TSharedLogins::Ended(const std::string& sessionId) {
  if (!enabled_) return;
  DeleteSession(db_, sessionId);
  std::lock_guard guard(mutex_);
  refreshed_.erase(sessionId);
}

// Entries in refreshed_ stay behind; with the rows gone StillValid fails for those sessions, and
// Expire drops the entries later.
void TSharedLogins::EndedUser(int64_t userId) {
  if (enabled_) DeleteUserSessions(db_, userId);
}

bool TSharedLogins::TakeAttempt(const std::string& key, int freeAttempts) {
  if (!enabled_) return true;
  TAttemptRule rule;
  rule.FreeAttempts = freeAttempts;
  rule.MaxDelaySeconds = static_cast<double>(TAttemptGuard::MaxDelay.count());
  rule.WindowSeconds = static_cast<double>(TAttemptGuard::Window.count());
  return TakeLoginAttempt(db_, key, rule, NowJulian());
}

void TSharedLogins::AttemptSucceeded(const std::string& key) {
  if (enabled_) ForgetLoginAttempts(db_, key);
}

void TSharedLogins::RefundAttempt(const std::string& key) {
  if (enabled_) RefundLoginAttempt(db_, key);
}

void TSharedLogins::Expire(int64_t timeoutMs) {
  if (!enabled_) return;
  const double now = NowJulian();
  ExpireSessions(db_, now - static_cast<double>(timeoutMs) / 86400000.0);
  ExpireLoginAttempts(db_, now - static_cast<double>(TAttemptGuard::Window.count()) / 86400.0);
  const auto cutoff = std::chrono::steady_clock::now() - std::chrono::milliseconds(timeoutMs);
  std::lock_guard guard(mutex_);
  // The map uses the steady clock, so it needs its own cutoff. Losing an entry costs at most one
  // extra refresh.
  std::erase_if(refreshed_, [&](const auto& entry) { return entry.second < cutoff; });
}

}  // namespace quorin
