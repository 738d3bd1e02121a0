#include "SharedSessions.h"

#include "core/Log.h"

namespace quorin {

std::optional<TSessionRow> LoadSession(TDBQuorin& db, const std::string& sessionId) noexcept {
  auto row = db.GetTable(
      "select SessionID,Address,UserID,UserName,LastSeen from QuorinSession where SessionID=?1",
      {sessionId});
  if (!row || row->Eof()) return std::nullopt;
  try {
    return TSessionRow{row->FieldAsString(0), row->FieldAsString(1), row->FieldAsInteger(2),
                       row->FieldAsString(3), row->FieldAsDouble(4)};
  } catch (const std::exception& e) {
    Log(e.what());
    return std::nullopt;
  }
}

bool SaveSession(TDBQuorin& db, const TSessionRow& row) noexcept {
  return db.ExecSQL(
      db.IsPostgres()
          ? "insert into QuorinSession (SessionID,Address,UserID,UserName,LastSeen) values "
            "(?1,?2,?3,?4,?5) on conflict (SessionID) do update set Address=excluded.Address,"
            "UserID=excluded.UserID,UserName=excluded.UserName,LastSeen=excluded.LastSeen"
          : "insert or replace into QuorinSession (SessionID,Address,UserID,UserName,LastSeen) "
            "values (?1,?2,?3,?4,?5)",
      {row.SessionID, row.Address, row.UserID, row.UserName, row.LastSeen});
}

bool TouchSession(TDBQuorin& db, const std::string& sessionId, double now) noexcept {
  return db.ExecSQL("update QuorinSession set LastSeen=?2 where SessionID=?1", {sessionId, now});
}

bool DeleteSession(TDBQuorin& db, const std::string& sessionId) noexcept {
  return db.ExecSQL("delete from QuorinSession where SessionID=?1", {sessionId});
}

bool DeleteUserSessions(TDBQuorin& db, int64_t userId) noexcept {
  return db.ExecSQL("delete from QuorinSession where UserID=?1", {userId});
}

bool ExpireSessions(TDBQuorin& db, double before) noexcept {
  return db.ExecSQL("delete from QuorinSession where LastSeen<?1", {before});
}

}  // namespace quorin
