// Visitors' logins (and failed log-ins) kept in the vote database, so that
// every server sharing it (several servers on one PostgreSQL database) knows
// a visitor who logged in on any of them. A row per logged-in session: its id, the client
// address it belongs to, the user, and when it was last seen (Julian day
// number, local time). Guests' sessions are not kept here.
//
// The table (QuorinSession) is part of the PostgreSQL schema (PgSchema.h).
// Every operation is one statement; failures are logged and reported as
// none / false. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DBQuorin.h"

namespace quorin {

struct TSessionRow {
  std::string SessionID;
  std::string Address;
  int64_t UserID = 0;
  std::string UserName;
  double LastSeen = 0;
};

std::optional<TSessionRow> LoadSession(TDBQuorin& db, const std::string& sessionId) noexcept;
// Saves the row, replacing one of the same id.
bool SaveSession(TDBQuorin& db, const TSessionRow& row) noexcept;
bool TouchSession(TDBQuorin& db, const std::string& sessionId, double now) noexcept;
bool DeleteSession(TDBQuorin& db, const std::string& sessionId) noexcept;
bool DeleteUserSessions(TDBQuorin& db, int64_t userId) noexcept;
// Deletes the rows last seen before `before`.
bool ExpireSessions(TDBQuorin& db, double before) noexcept;

// Failed log-ins counted for every server (QuorinAttempt): per key, how
// many attempts failed and when the last one was taken. The rule is the
// one of the servers' own guard (AttemptGuard.h): `freeAttempts` are free;
// beyond them the key waits 1 s after the first, twice as long after each
// further one, at most `maxDelaySeconds`; a key without an attempt for
// `windowSeconds` starts afresh. Times are Julian day numbers.
struct TAttemptRule {
  int FreeAttempts = 5;
  double MaxDelaySeconds = 900;
  double WindowSeconds = 3600;
};
// Whether an attempt for the key may be checked at `now`; when it may, it
// is counted as failed, in the same transaction (so servers checking at
// once cannot both pass). False also when the database fails (logged):
// then nobody's password is checked.
bool TakeLoginAttempt(TDBQuorin& db, const std::string& key, const TAttemptRule& rule,
                      double now) noexcept;
// The key's failures are forgotten (a right password).
bool ForgetLoginAttempts(TDBQuorin& db, const std::string& key) noexcept;
// One taken attempt was no failure after all.
bool RefundLoginAttempt(TDBQuorin& db, const std::string& key) noexcept;
// Deletes the keys without an attempt since `before`.
bool ExpireLoginAttempts(TDBQuorin& db, double before) noexcept;

}  // namespace quorin
