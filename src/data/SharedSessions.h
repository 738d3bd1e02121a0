// Visitors' logins kept in the vote database, so that every server sharing
// it (several servers on one PostgreSQL database) knows a visitor who logged
// in on any of them. A row per logged-in session: its id, the client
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

}  // namespace quorin
