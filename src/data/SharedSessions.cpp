/*
 * Keeps login sessions and failed log-in counts as database rows, one per session id and one per
 * attempt key. A session is saved at one moment, touched to renew LastSeen, and removed by id, by
 * user or by age. An attempt is counted as failed before its outcome is known; the caller then
 * forgets the key or refunds the attempt.
 */
#include "SharedSessions.h"

#include <algorithm>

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
  // Both forms take the same five values and overwrite the row that has the same SessionID.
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
  // The comparison is strict: a row last seen exactly at the limit stays.
  return db.ExecSQL("delete from QuorinSession where LastSeen<?1", {before});
}

bool TakeLoginAttempt(TDBQuorin& db, const std::string& key, const TAttemptRule& rule,
                      double now) noexcept {
  bool allowed = false;
  const bool ran = db.RunTransaction([&] {
    TSQLiteTable row = db.Query("select Failures,LastTry from QuorinAttempt where Name=?1", {key});
    int64_t failures = row.Eof() ? 0 : row.FieldAsInteger(0);
    const double last = row.Eof() ? 0 : row.FieldAsDouble(1);
    const double seconds = (now - last) * 86400.0;
    // An unknown key has last = 0, which also falls outside the window and starts at no failures.
    if (seconds >= rule.WindowSeconds) failures = 0;
    // With 5 free attempts, 5 failures require 1 s, 7 require 4 s, and 15 would require 1024 s but
    // are held to a MaxDelaySeconds of 900. The cap of 20 keeps the shift in range; a negative
    // value is never shifted, because the first test below already succeeds.
    const int64_t beyond = std::min<int64_t>(failures - rule.FreeAttempts, 20);
    allowed = failures < rule.FreeAttempts ||
              seconds >= std::min(static_cast<double>(int64_t{1} << beyond), rule.MaxDelaySeconds);
    // A refused attempt writes nothing, so retrying too early does not lengthen the wait.
    if (!allowed) return;
    db.Execute(row.Eof() ? "insert into QuorinAttempt (Name,Failures,LastTry) values (?1,?2,?3)"
                         : "update QuorinAttempt set Failures=?2,LastTry=?3 where Name=?1",
               {key, failures + 1, now});
  });
  // The attempt counts as allowed only if the transaction that recorded it succeeded.
  return ran && allowed;
}

bool ForgetLoginAttempts(TDBQuorin& db, const std::string& key) noexcept {
  return db.ExecSQL("delete from QuorinAttempt where Name=?1", {key});
}

bool RefundLoginAttempt(TDBQuorin& db, const std::string& key) noexcept {
  // The condition keeps the count from going below zero; LastTry stays as it was.
  return db.ExecSQL("update QuorinAttempt set Failures=Failures-1 where Name=?1 and Failures>0",
                    {key});
}

bool ExpireLoginAttempts(TDBQuorin& db, double before) noexcept {
  return db.ExecSQL("delete from QuorinAttempt where LastTry<?1", {before});
}

}  // namespace quorin
