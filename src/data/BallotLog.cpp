/*
 * Builds the JSON text of log entries and moves entries, vote rows and heads between memory and
 * the database. The entry builders only make text; AppendLogEntry numbers and stores it and lets
 * errors through to its caller's transaction. The reads run inside Logged, which turns an error
 * into a log line and a failure or empty result. StartLogs joins these parts: it counts the
 * existing rows per target and appends one opening entry per poll.
 */
#include "BallotLog.h"

#include <ctime>
#include <map>

#include "core/Json.h"
#include "core/Log.h"

namespace quorin {

namespace {

TJsonWriter& Numbers(TJsonWriter& json, std::string_view name, const auto& numbers) {
  json.Key(name).BeginArray();
  for (const auto n : numbers) json.Value(static_cast<int64_t>(n));
  return json.EndArray();
}

// Runs one read and turns a raised std::exception into a log line and false. Whatever the read had
// put into the caller's variables before it raised stays there, so they are complete only when
// this returns true.
template <typename TRead>
bool Logged(const char* what, TRead read) noexcept {
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    Log(std::string("The ballot log: ") + what + ": " + e.what());
    return false;
  }
}

TLogHeadRow HeadOf(TSQLiteTable& t) {
  return {static_cast<int32_t>(t.FieldAsInteger(0)),
          t.FieldAsInteger(1),
          t.FieldAsString(2),
          t.FieldAsString(3),
          t.FieldAsInteger(4),
          t.FieldAsInteger(5),
          t.FieldAsString(6)};
}

// Shared by the insert and both selects. Its order is also that of the values bound in
// StoreLogHead and of the positions HeadOf reads, so a change here has to be made in all of them.
constexpr const char* kHeadColumns = "PollID,Size,Root,Time,Ballots,Voided,Signature";

}  // namespace

std::string LogTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string BallotLogEntry(int32_t pollId, const std::string& time,
                           const std::vector<int32_t>& targets, const std::string& voter,
                           bool replaces, const std::string& nonce) {
  TJsonWriter json;
  json.BeginObject().Field("kind", "ballot").Field("poll", int64_t{pollId}).Field("time", time);
  Numbers(json, "targets", targets);
  json.Field("voter", voter).Field("replaces", replaces).Field("nonce", nonce).EndObject();
  return json.Text();
}

std::string MoveLogEntry(bool restore, int32_t pollId, const std::string& time,
                         const std::vector<std::pair<int64_t, int32_t>>& votes,
                         const std::string& reason) {
  // Splits the pairs into two arrays of equal length: votes (12,5) and (40,6) give entries [12,40]
  // and targets [5,6], and equal positions belong together.
  std::vector<int64_t> entries, targets;
  for (const auto& [entry, target] : votes) {
    entries.push_back(entry);
    targets.push_back(target);
  }
  TJsonWriter json;
  json.BeginObject()
      .Field("kind", restore ? "restore" : "void")
      .Field("poll", int64_t{pollId})
      .Field("time", time);
  Numbers(json, "entries", entries);
  Numbers(json, "targets", targets);
  json.Field("reason", reason).EndObject();
  return json.Text();
}

std::string StartLogEntry(int32_t pollId, const std::string& time,
                          const std::vector<TStartCount>& counts) {
  std::vector<int64_t> targets, counted, voided;
  for (const TStartCount& c : counts) {
    targets.push_back(c.TargetID);
    counted.push_back(c.Counted);
    voided.push_back(c.Voided);
  }
  TJsonWriter json;
  json.BeginObject().Field("kind", "start").Field("poll", int64_t{pollId}).Field("time", time);
  Numbers(json, "targets", targets);
  Numbers(json, "counts", counted);
  Numbers(json, "voided", voided);
  return json.EndObject().Text();
}

int64_t AppendLogEntry(TDBQuorin& db, int32_t pollId, const std::string& entry) {
  // An empty log has no largest Seq, so coalesce makes it 0 and the first entry gets 1. The read
  // and the insert belong in one transaction, or another writer could take the same number in
  // between.
  const int64_t seq = db.QueryInt64("select coalesce(max(Seq),0)+1 from QuorinLog where PollID=?1",
                                    {int64_t{pollId}});
  db.Execute("insert into QuorinLog (PollID,Seq,Entry) values (?1,?2,?3)",
             {int64_t{pollId}, seq, entry});
  return seq;
}

int64_t LogSize(TDBQuorin& db, int32_t pollId) noexcept {
  // Stays -1 when the query raises, which sets a failure apart from the 0 of an empty log. As
  // AppendLogEntry numbers from 1 in steps of one, the largest Seq is also the number of entries.
  int64_t size = -1;
  Logged("its size", [&] {
    size = db.QueryInt64("select coalesce(max(Seq),0) from QuorinLog where PollID=?1",
                         {int64_t{pollId}});
  });
  return size;
}

std::vector<int32_t> LoggedPolls(TDBQuorin& db) noexcept {
  std::vector<int32_t> polls;
  Logged("its polls", [&] {
    TSQLiteTable t = db.Query("select distinct PollID from QuorinLog order by PollID");
    for (; !t.Eof(); t.Next()) polls.push_back(static_cast<int32_t>(t.FieldAsInteger(0)));
  });
  return polls;
}

bool ReadLogEntries(TDBQuorin& db, int32_t pollId, int64_t first, int64_t end,
                    std::vector<std::string>& entries) noexcept {
  entries.clear();
  return Logged("its entries", [&] {
    TSQLiteTable t =
        db.Query("select Entry from QuorinLog where PollID=?1 and Seq>=?2 and Seq<?3 order by Seq",
                 {int64_t{pollId}, first, end});
    for (; !t.Eof(); t.Next()) entries.push_back(t.FieldAsString(0));
  });
}

bool ReadLogState(TDBQuorin& db, int32_t pollId, int64_t& size, int64_t& ballots,
                  int64_t& voided) noexcept {
  return Logged("its state", [&] {
    // One statement: one snapshot of the three on either engine.
    TSQLiteTable t = db.Query(
        "select (select coalesce(max(Seq),0) from QuorinLog where PollID=?1),(select count(*) "
        "from JoinUser where PollID=?1),(select count(*) from QuorinVoidedVote where PollID=?1)",
        {int64_t{pollId}});
    size = t.FieldAsInteger(0);
    voided = t.FieldAsInteger(2);
    // The first count covers JoinUser only, so the voided rows are added: 120 and 3 give ballots
    // 123 and voided 3.
    ballots = t.FieldAsInteger(1) + voided;
  });
}

bool ReadLoggedVotes(TDBQuorin& db, int32_t pollId, std::vector<TLoggedVote>& votes) noexcept {
  votes.clear();
  return Logged("its vote rows", [&] {
    // The left joins keep rows that no log entry came with, and coalesce gives them Seq 0. The
    // last column is a constant that tells which table the row is from. The order by sorts the
    // whole union, so counted and voided rows come mixed, by JoinUserID.
    TSQLiteTable t = db.Query(
        "select v.JoinUserID,v.TargetID,coalesce(l.Seq,0),0 from JoinUser as v left join "
        "QuorinLogVote as l on l.JoinUserID=v.JoinUserID where v.PollID=?1 union all select "
        "v.JoinUserID,v.TargetID,coalesce(l.Seq,0),1 from QuorinVoidedVote as v left join "
        "QuorinLogVote as l on l.JoinUserID=v.JoinUserID where v.PollID=?1 order by 1",
        {int64_t{pollId}});
    for (; !t.Eof(); t.Next())
      votes.push_back({t.FieldAsInteger(0), static_cast<int32_t>(t.FieldAsInteger(1)),
                       t.FieldAsInteger(2), t.FieldAsInteger(3) != 0});
  });
}

bool StoreLogHead(TDBQuorin& db, const TLogHeadRow& h) noexcept {
  return db.ExecSQL(
      std::string("insert into QuorinLogHead (") + kHeadColumns + ") values (?1,?2,?3,?4,?5,?6,?7)",
      {int64_t{h.PollID}, h.Size, h.Root, h.Time, h.Ballots, h.Voided, h.Signature});
}

bool ReadLogHeads(TDBQuorin& db, int32_t pollId, std::vector<TLogHeadRow>& heads) noexcept {
  heads.clear();
  return Logged("its heads", [&] {
    TSQLiteTable t = db.Query(std::string("select ") + kHeadColumns +
                                  " from QuorinLogHead where PollID=?1 order by HeadID",
                              {int64_t{pollId}});
    for (; !t.Eof(); t.Next()) heads.push_back(HeadOf(t));
  });
}

std::optional<TLogHeadRow> LatestLogHead(TDBQuorin& db, int32_t pollId) noexcept {
  // Stays empty both when the poll has no head and when the read fails.
  std::optional<TLogHeadRow> head;
  Logged("its latest head", [&] {
    TSQLiteTable t = db.Query(std::string("select ") + kHeadColumns +
                                  " from QuorinLogHead where PollID=?1 order by HeadID desc "
                                  "limit 1",
                              {int64_t{pollId}});
    if (!t.Eof()) head = HeadOf(t);
  });
  return head;
}

void StartLogs(TDBQuorin& db) noexcept {
  // A poll that already has an entry is left out by the query, so running this again adds nothing
  // for it.
  db.RunTransaction([&] {
    // Per poll without a log, per target: its rows counted and voided.
    TSQLiteTable t = db.Query(
        "select PollID,TargetID,sum(1-Voided),sum(Voided) from (select PollID,TargetID,0 as "
        "Voided from JoinUser union all select PollID,TargetID,1 from QuorinVoidedVote) as v "
        "where PollID not in (select PollID from QuorinLog) group by PollID,TargetID order by "
        "PollID,TargetID");
    // All groups are read before the first append, as the query itself looks at QuorinLog. Each
    // vote row adds 1-Voided to one sum and Voided to the other, so 120 counted and 3 voided rows
    // give 120 and 3.
    std::map<int32_t, std::vector<TStartCount>> polls;
    for (; !t.Eof(); t.Next())
      polls[static_cast<int32_t>(t.FieldAsInteger(0))].push_back(
          {static_cast<int32_t>(t.FieldAsInteger(1)), t.FieldAsInteger(2), t.FieldAsInteger(3)});
    const std::string time = LogTime();
    for (const auto& [poll, counts] : polls)
      AppendLogEntry(db, poll, StartLogEntry(poll, time, counts));
  });
}

}  // namespace quorin
