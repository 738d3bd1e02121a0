/*
 * Moves vote rows between JoinUser and QuorinVoidedVote and reads either side back. MoveVotes runs
 * one transaction: it writes the QuorinVoid record, then copies and deletes the chosen rows chunk
 * by chunk, and finally stores the count and appends a ballot log entry for the rows that moved.
 * The statement builders share one parameter layout, with the poll as ?1 and the ids last, and
 * MoveVotes must fill its lists in that order. The two readers work outside that transaction: one
 * lists a poll's rows, the other sums up what is voided.
 */
#include "VoidedVotes.h"

#include <algorithm>
#include <map>

#include "BallotLog.h"
#include "core/Log.h"

namespace quorin {

namespace {

// Rows are moved a fixed number of ids at a time (missing ones padded with
// 0, which is no row), so the statements stay a fixed set.
constexpr size_t kChunk = 100;

// Numbered placeholders from `first` on: IdList(3) gives ?3 to ?102, leaving ?1 and ?2 for the
// poll and the void's number.
std::string IdList(int first) {
  std::string list;
  for (size_t i = 0; i < kChunk; ++i)
    list += (i ? ",?" : "?") + std::to_string(first + static_cast<int>(i));
  return list;
}

const std::string& VoidStatement() {
  // Built once, on the first call; the text stays the same for every later chunk.
  static const std::string sql =
      "insert into QuorinVoidedVote (JoinUserID,PollID,TargetID,UserID,IP,CreateDate,VoidID) "
      "select JoinUserID,PollID,TargetID,UserID,IP,CreateDate,?2 from JoinUser where PollID=?1 "
      "and JoinUserID in (" +
      IdList(3) + ")";
  return sql;
}

const std::string& VoidDelete() {
  static const std::string sql =
      "delete from JoinUser where PollID=?1 and JoinUserID in (" + IdList(2) + ")";
  return sql;
}

// A voided row whose voter (an account) has voted in the poll again since
// stays voided.
const std::string& RestoreStatement() {
  // UserID 0 is exempt from the check because guests share that number, so one guest's row says
  // nothing about another's. For an account, say user 7 with row 12 voided and row 40 cast since,
  // row 12 is not selected.
  static const std::string sql =
      "insert into JoinUser (JoinUserID,PollID,TargetID,UserID,IP,CreateDate) select "
      "v.JoinUserID,v.PollID,v.TargetID,v.UserID,v.IP,v.CreateDate from QuorinVoidedVote as v "
      "where v.PollID=?1 and v.JoinUserID in (" +
      IdList(2) +
      ") and (v.UserID=0 or not exists (select 1 from JoinUser as j where j.PollID=v.PollID and "
      "j.UserID=v.UserID))";
  return sql;
}

const std::string& RestoreDelete() {
  // Deletes only ids that are in JoinUser by now, so it must run after RestoreStatement. A row
  // which that statement passed over keeps its voided copy instead of being lost from both tables.
  static const std::string sql =
      "delete from QuorinVoidedVote where PollID=?1 and JoinUserID in (select JoinUserID from "
      "JoinUser where PollID=?1 and JoinUserID in (" +
      IdList(2) + "))";
  return sql;
}

// The rows of `ids` in JoinUser (or QuorinVoidedVote) with their ballot
// log entries (0: none) and targets.
std::map<int64_t, TLogRow> LoggedRows(TDBQuorin& db, bool voided, const TSqlParams& head) {
  static const std::string counted =
      "select v.JoinUserID,coalesce(l.Seq,0),v.TargetID from JoinUser as v left join "
      "QuorinLogVote as l on l.JoinUserID=v.JoinUserID where v.PollID=?1 and v.JoinUserID in (" +
      IdList(2) + ")";
  static const std::string inVoided =
      "select v.JoinUserID,coalesce(l.Seq,0),v.TargetID from QuorinVoidedVote as v left join "
      "QuorinLogVote as l on l.JoinUserID=v.JoinUserID where v.PollID=?1 and v.JoinUserID in (" +
      IdList(2) + ")";
  // Keyed by JoinUserID, so that MoveVotes can compare the rows present before and after a move.
  std::map<int64_t, TLogRow> rows;
  for (TSQLiteTable t = db.Query(voided ? inVoided : counted, head); !t.Eof(); t.Next())
    rows[t.FieldAsInteger(0)] = {t.FieldAsInteger(1), static_cast<int32_t>(t.FieldAsInteger(2))};
  return rows;
}

}  // namespace

bool ReadPollVotes(TDBQuorin& db, int32_t pollId, bool voided,
                   std::vector<TVoteRow>& rows) noexcept {
  rows.clear();
  auto table = db.GetTable(
      voided ? "select v.JoinUserID,v.TargetID,v.UserID,v.IP,v.CreateDate,s.Agent,s.Shown from "
               "QuorinVoidedVote as v left join QuorinBallotSign as s on "
               "s.JoinUserID=v.JoinUserID where v.PollID=?1 order by v.JoinUserID"
             : "select v.JoinUserID,v.TargetID,v.UserID,v.IP,v.CreateDate,s.Agent,s.Shown from "
               "JoinUser as v left join QuorinBallotSign as s on s.JoinUserID=v.JoinUserID where "
               "v.PollID=?1 order by v.JoinUserID",
      {int64_t{pollId}});
  // No table means the query failed; a poll without votes gives an empty table and true.
  if (!table) return false;
  try {
    // The left join leaves Agent and Shown null for a row with no signals; they become 0 and -1,
    // the defaults of TVoteRow.
    for (; !table->Eof(); table->Next())
      rows.push_back({table->FieldAsInteger(0), static_cast<int32_t>(table->FieldAsInteger(1)),
                      table->FieldAsInteger(2), table->FieldAsString(3), table->FieldAsDouble(4),
                      static_cast<int32_t>(table->FieldIsNull(5) ? 0 : table->FieldAsInteger(5)),
                      static_cast<int32_t>(table->FieldIsNull(6) ? -1 : table->FieldAsInteger(6))});
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    // Drops the rows read so far, so a failure never leaves a partial list.
    rows.clear();
    return false;
  }
}

int64_t MoveVotes(TDBQuorin& db, const std::vector<int64_t>& ids,
                  const TVoidRecord& record) noexcept {
  int64_t moved = 0;
  const bool ok = db.RunTransaction([&] {
    // The record goes in first, with Count 0, because the voided rows carry its number.
    db.Execute(
        "insert into QuorinVoid (PollID,CreateDate,AdminName,Restore,Rule,Reason,Count) values "
        "(?1,julianday(datetime('now','localtime')),?2,?3,?4,?5,0)",
        {int64_t{record.PollID}, record.AdminName, int64_t{record.Restore}, record.Rule,
         record.Reason});
    // Read before the vote rows are inserted, since a later insert can change the last row id.
    const int64_t voidId = db.LastInsertRowID();
    std::vector<TLogRow> logged;  // the moved rows' entries and targets
    // 250 ids make three rounds, from 0, 100 and 200; the last binds 50 ids and 50 zeros.
    for (size_t from = 0; from < ids.size(); from += kChunk) {
      TSqlParams chunk;
      for (size_t i = 0; i < kChunk; ++i)
        chunk.emplace_back(from + i < ids.size() ? ids[from + i] : int64_t{0});
      TSqlParams head = {int64_t{record.PollID}};
      // Only VoidStatement takes the void's number as ?2; for a restore the ids start there.
      if (!record.Restore) head.emplace_back(voidId);
      head.insert(head.end(), chunk.begin(), chunk.end());
      TSqlParams second = {int64_t{record.PollID}};
      second.insert(second.end(), chunk.begin(), chunk.end());
      const auto before = LoggedRows(db, record.Restore, second);
      db.Execute(record.Restore ? RestoreStatement() : VoidStatement(), head);
      // Counts the rows just inserted, so it has to come before the delete, which sets a new
      // count.
      moved += db.Changes();
      db.Execute(record.Restore ? RestoreDelete() : VoidDelete(), second);
      const auto after = LoggedRows(db, record.Restore, second);
      // A row that left its source table has moved; one that stayed voided is still in `after` and
      // is not logged.
      for (const auto& [id, row] : before)
        if (!after.contains(id)) logged.push_back(row);
    }
    db.Execute("update QuorinVoid set Count=?2 where VoidID=?1", {voidId, moved});
    // On the public record too: the ballot log's entry.
    if (!logged.empty())
      AppendLogEntry(db, record.PollID,
                     MoveLogEntry(record.Restore, record.PollID, LogTime(), logged, record.Reason));
  });
  return ok ? moved : -1;
}

TVoidSummary ReadVoidSummary(TDBQuorin& db, int32_t pollId) noexcept {
  // A file that no start-up has brought up to date lacks the tables: it
  // voided nothing, which is no error to log.
  try {
    TVoidSummary s;
    s.Voided =
        db.QueryInt64("select count(*) from QuorinVoidedVote where PollID=?1", {int64_t{pollId}});
    TSQLiteTable last = db.Query(
        "select max(CreateDate) from QuorinVoid where PollID=?1 and Count>0", {int64_t{pollId}});
    // max() over no rows still returns one row, holding null, so LastChange then stays 0.
    if (!last.Eof() && !last.FieldIsNull(0)) s.LastChange = last.FieldAsDouble(0);
    return s;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace quorin
