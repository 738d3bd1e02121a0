/*
 * Builds the JSON text of ballot log entries, and stores and reads entries and signed heads
 * through TDBQuorin. An entry's text is made first, then AppendLogEntry gives it the next Seq of
 * its poll; LogVoteRemoval and StartLogs take both steps themselves. AppendLogEntry and
 * LogVoteRemoval let exceptions through so that the caller's transaction fails with them, while
 * the noexcept readers run their queries inside Logged, which turns an exception into a log line.
 * Nothing is kept here between calls; the state is in the tables.
 */
#include "BallotLog.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "core/Json.h"
#include "core/Log.h"

namespace quorin {

namespace {

// Generic so that int32_t and int64_t vectors share it; each number is widened so that one
// overload of Value serves both. An empty vector still writes its key with an empty array, so
// entries of one kind have the same keys whatever they hold.
TJsonWriter& Numbers(TJsonWriter& json, std::string_view name, const auto& numbers) {
  json.Key(name).BeginArray();
  for (const auto n : numbers) json.Value(static_cast<int64_t>(n));
  return json.EndArray();
}

// Rows as two arrays: their entries, their targets.
void Rows(TJsonWriter& json, std::string_view entries, std::string_view targets,
          const std::vector<TLogRow>& rows) {
  // Position i of both arrays describes one vote row, so they are filled in the same pass and stay
  // equally long. The rows (9,4) and (0,8) become [9,0] and [4,8].
  std::vector<int64_t> e, t;
  for (const auto& [entry, target] : rows) {
    e.push_back(entry);
    t.push_back(target);
  }
  Numbers(json, entries, e);
  Numbers(json, targets, t);
}

// Runs a read and turns an exception into a log line and false. What the read had already put into
// the caller's variables stays there, so after a false a list may be partly filled. Functions that
// return a value set their failure value before the call and let the read overwrite it.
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

// Reads by column position: the order of kHeadColumns, which is also the member order of
// TLogHeadRow.
TLogHeadRow HeadOf(TSQLiteTable& t) {
  return {static_cast<int32_t>(t.FieldAsInteger(0)),
          t.FieldAsInteger(1),
          t.FieldAsString(2),
          t.FieldAsString(3),
          t.FieldAsInteger(4),
          t.FieldAsInteger(5),
          t.FieldAsString(6),
          t.FieldAsString(7)};
}

// Shared by the insert and the head queries. A column moved or added here needs the same change in
// StoreLogHead's values and HeadOf's field numbers, or values land in the wrong member. HeadID is
// not in the list; the readers take its order as the order of signing.
constexpr const char* kHeadColumns = "PollID,Size,Root,Time,Ballots,Voided,Signature,Counts";

}  // namespace

std::string LogTime(int64_t seconds) {
  const std::time_t now = std::time(nullptr) + seconds;
  // gmtime_r fills this local tm, where gmtime would share one static buffer between threads. The
  // text is 20 characters and a closing zero for a four-digit year, which the 24 bytes below hold.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The order of the calls is the order of the keys in the text, so swapping two of them would give
// the same ballot another hash. A ballot that replaces nothing still writes both replaced arrays,
// empty.
std::string BallotLogEntry(int32_t pollId, const std::string& time,
                           const std::vector<int32_t>& targets, const std::string& voter,
                           const std::vector<TLogRow>& replaced, const std::string& nonce) {
  TJsonWriter json;
  json.BeginObject().Field("kind", "ballot").Field("poll", int64_t{pollId}).Field("time", time);
  Numbers(json, "targets", targets);
  json.Field("voter", voter);
  Rows(json, "replaced", "replacedTargets", replaced);
  return json.Field("nonce", nonce).EndObject().Text();
}

// A void's, restore's or removal's entry: the rows' entries and targets.
std::string RowsLogEntry(const char* kind, int32_t pollId, const std::string& time,
                         const std::vector<TLogRow>& votes, const std::string& reason) {
  // Void, restore and remove entries differ only in their kind, so one body keeps their keys in
  // the same order.
  TJsonWriter json;
  json.BeginObject().Field("kind", kind).Field("poll", int64_t{pollId}).Field("time", time);
  Rows(json, "entries", "targets", votes);
  return json.Field("reason", reason).EndObject().Text();
}

std::string MoveLogEntry(bool restore, int32_t pollId, const std::string& time,
                         const std::vector<TLogRow>& votes, const std::string& reason) {
  return RowsLogEntry(restore ? "restore" : "void", pollId, time, votes, reason);
}

std::string RemoveLogEntry(int32_t pollId, const std::string& time,
                           const std::vector<TLogRow>& votes, const std::string& reason) {
  return RowsLogEntry("remove", pollId, time, votes, reason);
}

void LogVoteRemoval(TDBQuorin& db, TVoteRemoval what, int64_t pollId, int64_t id) {
  // The left join keeps vote rows that have no QuorinLogVote row and gives them entry 0. The
  // exists test drops polls without a log: a remove entry would begin their log, and StartLogs
  // would then pass them over and never record their starting counts.
  static const char* const kRows =
      "select v.PollID,coalesce(l.Seq,0),v.TargetID from JoinUser as v left join QuorinLogVote "
      "as l on l.JoinUserID=v.JoinUserID where exists (select 1 from QuorinLog as q where "
      "q.PollID=v.PollID) and ";
  // ?1 is the target or the account in all three conditions and ?2 the poll in the first one,
  // which is why the parameters below put id before pollId.
  const char* condition = what == TVoteRemoval::TargetOfPoll ? "v.TargetID=?1 and v.PollID=?2"
                          : what == TVoteRemoval::Target     ? "v.TargetID=?1"
                                                             : "v.UserID=?1";
  const char* reason = what == TVoteRemoval::TargetOfPoll ? "target removed from the poll"
                       : what == TVoteRemoval::Target     ? "target deleted"
                                                          : "account deleted";
  // Every parameter named: a server must know each one's type.
  const TSqlParams params =
      what == TVoteRemoval::TargetOfPoll ? TSqlParams{id, pollId} : TSqlParams{id};
  TSQLiteTable t =
      db.Query(std::string(kRows) + condition + " order by v.PollID,v.JoinUserID", params);
  // Grouped by poll before anything is appended, so a poll gets a single entry however many rows
  // it loses. Deleting a target with two votes in poll 7 and one in poll 9 appends one entry of
  // two rows to the first log and one entry of one row to the second.
  std::map<int32_t, std::vector<TLogRow>> polls;
  for (; !t.Eof(); t.Next())
    polls[static_cast<int32_t>(t.FieldAsInteger(0))].emplace_back(
        t.FieldAsInteger(1), static_cast<int32_t>(t.FieldAsInteger(2)));
  const std::string time = LogTime();
  for (const auto& [poll, rows] : polls)
    AppendLogEntry(db, poll, RemoveLogEntry(poll, time, rows, reason));
}

std::string StartLogEntry(int32_t pollId, const std::string& time,
                          const std::vector<TStartCount>& counts) {
  // Position i of the three arrays belongs to one target: the counts {4,10,1} and {8,0,2} give
  // targets [4,8], counts [10,0] and voided [1,2].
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

// Takes the poll's highest Seq plus one: 1 for an empty log, 42 for one that ends at 41. The read
// and the insert must share a transaction with no other append to this poll between them, or two
// entries would claim the same number.
int64_t AppendLogEntry(TDBQuorin& db, int32_t pollId, const std::string& entry) {
  const int64_t seq = db.QueryInt64("select coalesce(max(Seq),0)+1 from QuorinLog where PollID=?1",
                                    {int64_t{pollId}});
  db.Execute("insert into QuorinLog (PollID,Seq,Entry) values (?1,?2,?3)",
             {int64_t{pollId}, seq, entry});
  return seq;
}

// Takes the highest Seq for the number of entries, which holds as long as the numbers run from 1
// without a gap; FirstLogGap tells when they do not. The preset -1 survives a failed query and so
// differs from an empty log's 0.
int64_t LogSize(TDBQuorin& db, int32_t pollId) noexcept {
  int64_t size = -1;
  Logged("its size", [&] {
    size = db.QueryInt64("select coalesce(max(Seq),0) from QuorinLog where PollID=?1",
                         {int64_t{pollId}});
  });
  return size;
}

int64_t FirstLogGap(TDBQuorin& db, int32_t pollId) noexcept {
  int64_t gap = 0;
  Logged("its gaps", [&] {
    // A lowest Seq above 1 means that entry 1 is missing. Otherwise the inner select finds the
    // lowest entry without a successor: 1, 2, 4, 5 stops at 2 and gives 3. The last entry is
    // excluded, since it has no successor in a whole log either. On an empty log min(Seq) is null,
    // the comparison is not true and the inner select gives 0.
    gap = db.QueryInt64(
        "select case when min(Seq)>1 then 1 else (select coalesce(min(a.Seq)+1,0) from QuorinLog "
        "as a where a.PollID=?1 and a.Seq<(select max(Seq) from QuorinLog where PollID=?1) and "
        "not exists (select 1 from QuorinLog as b where b.PollID=?1 and b.Seq=a.Seq+1)) end from "
        "QuorinLog where PollID=?1",
        {int64_t{pollId}});
  });
  return gap;
}

bool ReadLogSizes(TDBQuorin& db, std::vector<std::pair<int32_t, int64_t>>& sizes) noexcept {
  sizes.clear();
  return Logged("its polls", [&] {
    // By the polls (few) rather than a scan of all entries for the distinct polls.
    TSQLiteTable t = db.Query(
        "select PollID,(select coalesce(max(Seq),0) from QuorinLog as l where l.PollID=p.PollID) "
        "from Poll as p order by PollID");
    // Size 0 means no entries, so the poll is left out. The list starts from Poll, so entries
    // whose poll has no row there do not show up.
    for (; !t.Eof(); t.Next())
      if (const int64_t size = t.FieldAsInteger(1); size > 0)
        sizes.emplace_back(static_cast<int32_t>(t.FieldAsInteger(0)), size);
  });
}

bool ReadLogEntries(TDBQuorin& db, int32_t pollId, int64_t first, int64_t end,
                    std::vector<std::string>& entries) noexcept {
  entries.clear();
  return Logged("its entries", [&] {
    // The range is half-open: first 1 and end 4 read entries 1, 2 and 3. A missing Seq leaves no
    // placeholder, so a caller that relies on positions must compare the number of entries with
    // end minus first.
    TSQLiteTable t =
        db.Query("select Entry from QuorinLog where PollID=?1 and Seq>=?2 and Seq<?3 order by Seq",
                 {int64_t{pollId}, first, end});
    for (; !t.Eof(); t.Next()) entries.push_back(t.FieldAsString(0));
  });
}

bool ReadLogState(TDBQuorin& db, int32_t pollId, TLogHeadRow& state) noexcept {
  // Root, Time and Signature come back empty, as this read does not set them.
  state = TLogHeadRow{};
  state.PollID = pollId;
  return Logged("its state", [&] {
    // One statement: one snapshot of all three on either engine. Rows: the
    // log's size (kind 0), the voided rows (1), the counted rows per target (2).
    TSQLiteTable t = db.Query(
        "select 0,0,coalesce(max(Seq),0) from QuorinLog where PollID=?1 union all select 1,0,"
        "count(*) from QuorinVoidedVote where PollID=?1 union all select 2,TargetID,count(*) "
        "from JoinUser where PollID=?1 group by TargetID order by 1,2",
        {int64_t{pollId}});
    // The order by makes targets ascend, which fixes the text of Counts. With 120 rows for target
    // 5, 80 for target 6 and 3 voided, Counts is "5:120,6:80", Voided 3 and, after the addition
    // below the loop, Ballots 203. A poll without counted rows has no row of kind 2 and leaves
    // Counts empty.
    for (; !t.Eof(); t.Next()) {
      const int64_t kind = t.FieldAsInteger(0), n = t.FieldAsInteger(2);
      if (kind == 0) state.Size = n;
      if (kind == 1) state.Voided = n;
      if (kind != 2) continue;
      if (!state.Counts.empty()) state.Counts += ',';
      state.Counts += std::to_string(t.FieldAsInteger(1)) + ':' + std::to_string(n);
      state.Ballots += n;
    }
    state.Ballots += state.Voided;
  });
}

bool ReadLoggedVotes(TDBQuorin& db, int32_t pollId, std::vector<TLoggedVote>& votes) noexcept {
  votes.clear();
  return Logged("its vote rows", [&] {
    // The order by covers the whole union, so counted and voided rows come mixed, by JoinUserID;
    // the constant in the fourth column tells them apart.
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
      std::string("insert into QuorinLogHead (") + kHeadColumns +
          ") values (?1,?2,?3,?4,?5,?6,?7,?8)",
      {int64_t{h.PollID}, h.Size, h.Root, h.Time, h.Ballots, h.Voided, h.Signature, h.Counts});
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

std::string ReadBallotReceipt(TDBQuorin& db, int64_t userId, int64_t pollId) noexcept {
  std::string receipt;
  Logged("a receipt", [&] {
    // Starts from the counted rows, so a ballot found only among the voided ones gives no receipt,
    // nor does one without a QuorinLogVote row. A ballot for several targets has several rows with
    // one Seq, and limit 1 takes one of them. The nonce exists only inside the entry's text; when
    // that does not parse, the receipt stays empty.
    TSQLiteTable t = db.Query(
        "select l.Seq,e.Entry from JoinUser as j join QuorinLogVote as l on "
        "l.JoinUserID=j.JoinUserID join QuorinLog as e on e.PollID=l.PollID and e.Seq=l.Seq "
        "where j.UserID=?1 and j.PollID=?2 order by l.Seq desc limit 1",
        {userId, pollId});
    if (t.Eof()) return;
    TJsonObject entry;
    std::string error;
    if (ParseJsonObject(t.FieldAsString(1), entry, error))
      receipt = LogReceipt(t.FieldAsInteger(0), entry["nonce"].Text);
  });
  return receipt;
}

bool ReadLogHeadPage(TDBQuorin& db, int32_t pollId, int64_t start, int64_t end,
                     std::vector<TLogHeadRow>& heads, int64_t& total) noexcept {
  heads.clear();
  return Logged("its heads", [&] {
    // Counts all heads of the poll, whatever the page. The page becomes limit and offset: start 20
    // and end 30 read ten heads after skipping twenty. An end below start becomes limit 0, because
    // SQLite takes a negative limit as none.
    total = db.QueryInt64("select count(*) from QuorinLogHead where PollID=?1", {int64_t{pollId}});
    TSQLiteTable t = db.Query(std::string("select ") + kHeadColumns +
                                  " from QuorinLogHead where PollID=?1 order by HeadID limit ?2 "
                                  "offset ?3",
                              {int64_t{pollId}, std::max<int64_t>(0, end - start), start});
    for (; !t.Eof(); t.Next()) heads.push_back(HeadOf(t));
  });
}

void StartLogs(TDBQuorin& db) noexcept {
  // One transaction for all polls: their start entries are committed together or not at all. A
  // later run finds these polls with a log and adds no second start entry.
  db.RunTransaction([&] {
    // The polls without a log (new ones, or from before the log), then each
    // one's rows counted and voided per target: by the polls' index ranges,
    // never all vote rows at once (a poll of millions is counted in its
    // index, not sorted in memory).
    std::vector<int32_t> fresh;
    TSQLiteTable p = db.Query(
        "select PollID from Poll as p where not exists (select 1 from QuorinLog as l where "
        "l.PollID=p.PollID) order by PollID");
    for (; !p.Eof(); p.Next()) fresh.push_back(static_cast<int32_t>(p.FieldAsInteger(0)));
    const std::string time = LogTime();
    for (const int32_t poll : fresh) {
      std::map<int32_t, TStartCount> targets;
      // Both passes fill the same map, so a target found in only one of the tables keeps 0 for the
      // other count.
      for (const bool voided : {false, true}) {
        TSQLiteTable t = db.Query(std::string("select TargetID,count(*) from ") +
                                      (voided ? "QuorinVoidedVote" : "JoinUser") +
                                      " where PollID=?1 group by TargetID",
                                  {int64_t{poll}});
        for (; !t.Eof(); t.Next()) {
          TStartCount& c = targets[static_cast<int32_t>(t.FieldAsInteger(0))];
          c.TargetID = static_cast<int32_t>(t.FieldAsInteger(0));
          (voided ? c.Voided : c.Counted) = t.FieldAsInteger(1);
        }
      }
      if (targets.empty()) continue;  // nothing to begin with: its first entry is a ballot's
      std::vector<TStartCount> counts;
      for (const auto& [target, c] : targets) counts.push_back(c);
      AppendLogEntry(db, poll, StartLogEntry(poll, time, counts));
    }
  });
}

}  // namespace quorin
