#include "PollEdits.h"

#include <algorithm>
#include <stdexcept>

#include "BallotLog.h"
#include "core/Text.h"

namespace quorin {

namespace {

// Today at 00:00 local time as a Julian day number, computed in the statement.
#define QUORIN_TODAY "julianday(date('now','localtime'))"

// The order is that of ?1 to ?9 in both InsertPoll and UpdatePoll. A new field must be added here
// and renumbered in both statements, and UpdatePoll's poll number must stay last.
TSqlParams PollParams(const TPollFields& p) {
  return {p.PollTypeID,   p.Title,  p.Content, p.CanRepost, p.AllowVotes,
          p.CanViewStats, p.Active, p.KeyWord, p.EndDate};
}

// The last number a table's AUTOINCREMENT (identity) column gave; 0 for none.
int64_t LastNumber(TDBQuorin& db, const std::string& table, const std::string& column) {
  // The server's function gives NULL for a sequence that was never used, which coalesce turns into
  // 0. In the file, sqlite_sequence has a row for a table only once something was inserted into
  // it.
  if (db.IsPostgres())
    return db.QueryInt64(
        "select coalesce(pg_sequence_last_value(pg_get_serial_sequence(?1,?2)::regclass),0)",
        {AsciiLower(table), AsciiLower(column)});
  return db.QueryInt64("select seq from sqlite_sequence where name=?1", {table});
}

}  // namespace

int64_t InsertPoll(TDBQuorin& db, const TPollFields& poll) {
  db.Execute(
      "insert into Poll (PollTypeID,Title,Content,CanRepost,AllowVotes,CanViewStats,Active,"
      "KeyWord,EndDate,IntroImage,CreateDate) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,''," QUORIN_TODAY
      ")",
      PollParams(poll));
  // Must be read before another insert on this connection replaces it.
  return db.LastInsertRowID();
}

void UpdatePoll(TDBQuorin& db, int64_t pollId, const TPollFields& poll) {
  TSqlParams params = PollParams(poll);
  // Becomes ?10, after the nine shared values. IntroImage is not in the update, so saving the
  // fields leaves the picture's path alone.
  params.emplace_back(pollId);
  db.Execute(
      "update Poll set PollTypeID=?1,Title=?2,Content=?3,CanRepost=?4,AllowVotes=?5,"
      "CanViewStats=?6,Active=?7,KeyWord=?8,EndDate=?9,CreateDate=" QUORIN_TODAY
      " where PollID=?10",
      params);
}

int64_t InsertTarget(TDBQuorin& db, const std::string& name, const std::string& photo,
                     const std::string& note, const std::string& keyWord) {
  db.Execute("insert into Target (Name,Photo,Note,KeyWord) values (?1,?2,?3,?4)",
             {name, photo, note, keyWord});
  return db.LastInsertRowID();
}

void LinkTarget(TDBQuorin& db, int64_t pollId, int64_t targetId) {
  // The new row's JoinTargetID places the target last in the poll's arranged order, so the order
  // of the calls is the order on the ballot.
  db.Execute("insert into JoinTarget (PollID,TargetID) values (?1,?2)", {pollId, targetId});
}

void SetPollIntroImageStep(TDBQuorin& db, int64_t pollId, const std::string& path) {
  // Raises on failure, unlike SetPollIntroImage, so that a save in progress is abandoned as a
  // whole.
  db.Execute("update Poll set IntroImage=?1 where PollID=?2", {path, pollId});
}

void SetTargetPhotoStep(TDBQuorin& db, int64_t targetId, const std::string& path) {
  db.Execute("update Target set Photo=?1 where TargetID=?2", {path, targetId});
}

int64_t PredictedHostNumber(TDBQuorin& db, TAttachmentHost host) {
  // Both tables number by AUTOINCREMENT: a deleted newest row's number is
  // not given again, so the sequence, not the highest row, tells.
  const bool poll = host == TAttachmentHost::Poll;
  // With rows up to 6 and a sequence at 8, the answer is 9. It holds only as long as no other
  // insert into the table comes between the prediction and its use.
  return LastNumber(db, poll ? "Poll" : "Target", poll ? "PollID" : "TargetID") + 1;
}

int64_t PredictedAttachmentNumber(TDBQuorin& db) {
  return LastNumber(db, "Attachment", "AttachmentID") + 1;
}

void InsertAttachment(TDBQuorin& db, TAttachmentHost host, int64_t hostId,
                      const std::string& filePath, const std::string& originalName) {
  // Poll 5 and target 5 can both exist, so HostID means something only together with the type: 0
  // for a poll, 1 for a target.
  db.Execute(
      "insert into Attachment (HostID,AttachmentTypeID,FilePath,OrignFilename) values "
      "(?1,?2,?3,?4)",
      {hostId, static_cast<int64_t>(host), filePath, originalName});
}

bool SetPollIntroImage(TDBQuorin& db, int64_t pollId, const std::string& path) noexcept {
  return db.ExecSQL("update Poll set IntroImage=?1 where PollID=?2", {path, pollId});
}

bool SetTargetPhoto(TDBQuorin& db, int64_t targetId, const std::string& path) noexcept {
  return db.ExecSQL("update Target set Photo=?1 where TargetID=?2", {path, targetId});
}

bool UpdateTarget(TDBQuorin& db, int64_t targetId, const std::string& name, const std::string& note,
                  const std::string& photo, const std::string& keyWord) noexcept {
  return db.ExecSQL("update Target set Name=?1,Note=?2,Photo=?3,KeyWord=?4 where TargetID=?5",
                    {name, note, photo, keyWord, targetId});
}

TPollTarget ReadTarget(TDBQuorin& db, int64_t targetId) noexcept {
  TPollTarget target;
  const auto table =
      db.GetTable("select Name,Note,Photo from Target where TargetID=?1", {targetId});
  // A failed read and a missing row look the same to the caller: both leave before TargetID is
  // set.
  if (!table || table->Eof()) return target;
  target.TargetID = static_cast<int32_t>(targetId);
  target.Name = table->FieldAsString(0);
  target.Note = table->FieldAsString(1);
  target.Photo = table->FieldAsString(2);
  return target;
}

bool ArrangeTargets(TDBQuorin& db, int64_t pollId, const std::vector<int64_t>& order) noexcept {
  return db.RunTransaction([&] {
    std::vector<int64_t> linked;
    // Sorted by number to be comparable with the sorted copy of `order` below.
    TSQLiteTable rows =
        db.Query("select TargetID from JoinTarget where PollID=?1 order by TargetID", {pollId});
    for (; !rows.Eof(); rows.Next()) linked.push_back(rows.FieldAsInteger(0));
    std::vector<int64_t> given = order;
    std::sort(given.begin(), given.end());
    // For linked targets 3, 5 and 8 the order 8,3,5 passes; 8,3 (one missing) and 8,3,3 (one
    // twice) do not. The check stands before the delete, so a wrong list costs no links.
    if (given != linked) throw std::invalid_argument("the order must name each target once");
    // The link rows' numbers are the order: written again in it.
    db.Execute("delete from JoinTarget where PollID=?1", {pollId});
    // Each insert gets a higher JoinTargetID than the one before, so sorting by that column gives
    // `order` back.
    for (const int64_t target : order) LinkTarget(db, pollId, target);
  });
}

int64_t TargetLinksElsewhere(TDBQuorin& db, int64_t targetId, int64_t pollId) noexcept {
  // 0 means that `pollId` is the only poll that may still use the target.
  return db.GetInt64("select count(*) from JoinTarget where TargetID=?1 and PollID<>?2",
                     {targetId, pollId});
}

bool UnlinkTarget(TDBQuorin& db, int64_t pollId, int64_t targetId) noexcept {
  return db.RunTransaction([&] {
    db.Execute("delete from JoinTarget where PollID=?1 and TargetID=?2", {pollId, targetId});
    LogVoteRemoval(db, TVoteRemoval::TargetOfPoll, pollId, targetId);
    db.Execute("delete from JoinUser where PollID=?1 and TargetID=?2", {pollId, targetId});
  });
}

bool DeleteTargetRow(TDBQuorin& db, int64_t targetId) noexcept {
  return db.RunTransaction([&] {
    LogVoteRemoval(db, TVoteRemoval::Target, 0, targetId);  // its votes go with it (trigger)
    db.Execute("delete from Target where TargetID=?1", {targetId});
    db.Execute("delete from Attachment where AttachmentTypeID=?1 and HostID=?2",
               {static_cast<int64_t>(TAttachmentHost::Target), targetId});
  });
}

std::vector<TStoredTarget> SearchTargets(TDBQuorin& db, const std::string& text,
                                         int64_t exceptPollId, int64_t limit) noexcept {
  std::vector<TStoredTarget> found;
  // ?1 serves both the name and the keyword. The escape clause makes the backslashes in the
  // pattern take effect, so a typed '%' is matched as a character. The two subqueries fill
  // HomePollID and PollCount without multiplying a target that has several links.
  const auto table = db.GetTable(
      "select t.TargetID,t.Name,t.KeyWord,t.Photo,"
      "(select min(PollID) from JoinTarget j where j.TargetID=t.TargetID),"
      "(select count(*) from JoinTarget j where j.TargetID=t.TargetID) from Target t "
      "where (t.Name like ?1 escape '\\' or t.KeyWord like ?1 escape '\\') and not exists "
      "(select 1 from JoinTarget j where j.TargetID=t.TargetID and j.PollID=?2) "
      "order by t.TargetID limit ?3",
      {LikeContains(text), exceptPollId, limit});
  if (!table) return found;
  for (; !table->Eof(); table->Next())
    found.push_back({table->FieldAsInteger(0), table->FieldAsString(1), table->FieldAsString(2),
                     table->FieldAsString(3), table->FieldAsInteger(4), table->FieldAsInteger(5)});
  return found;
}

#undef QUORIN_TODAY

int64_t TargetHomePoll(TDBQuorin& db, int64_t targetId) noexcept {
  // min over no rows still returns one row, holding NULL, which is the case of a target without
  // links.
  return db.GetInt64("select min(PollID) from JoinTarget where TargetID=?1", {targetId});
}

}  // namespace quorin
