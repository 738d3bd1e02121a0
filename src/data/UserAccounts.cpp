#include "UserAccounts.h"

#include <initializer_list>
#include <utility>

#include "BallotLog.h"
#include "core/Log.h"

namespace quorin {

namespace {

// The mark in front of a disabled account's hash (also spelt out in the
// statements below).
constexpr char kDisabledMark = '!';

// Local time as a Julian day number. It is pasted into the statement text, so the database works
// it out when the insert runs.
#define QUORIN_NOW "julianday(datetime('now','localtime'))"
// The parameter number is pasted in twice, so QUORIN_BIRTHDAY(12) reads "case when ?12='' then
// null else julianday(?12) end". An empty birthday is thus stored as null, which ReadProfile turns
// back into "".
#define QUORIN_BIRTHDAY(n) "case when ?" #n "='' then null else julianday(?" #n ") end"

// Relies on the column order UserID, Username, Password, which both callers select.
std::optional<TAccount> AccountOf(TSQLiteTable row) {
  if (row.Eof()) return std::nullopt;
  TAccount account;
  account.UserID = row.FieldAsInteger(0);
  account.UserName = row.FieldAsString(1);
  account.PasswordHash = row.FieldAsString(2);
  // Splits the stored text into flag and hash: "!abc" gives Disabled and "abc", while "abc" stays
  // as it is. The caller must therefore test Disabled itself, because the hash alone no longer
  // shows it.
  if (!account.PasswordHash.empty() && account.PasswordHash[0] == kDisabledMark) {
    account.Disabled = true;
    account.PasswordHash.erase(0, 1);
  }
  return account;
}

// The order fixes ?1 to ?12 in both the insert and the update, so a field added or moved here
// means renumbering both statements. UserName is left out because an update must not change it;
// RegisterUser appends it as ?13.
TSqlParams ProfileParams(const TUserProfile& p) {
  return {p.Name,  p.Sex, p.ID,    p.Unit, p.Address, p.EMail,
          p.Phone, p.QQ,  p.Photo, p.IP,   p.Note,    p.Birthday};
}

// The first row of a query as `read` makes it; none when there is no row or
// the query or the reading failed (logged).
template <class TRead>
auto ReadRow(TDBQuorin& db, const char* sql, const TSqlParams& params, TRead read) noexcept
    -> std::optional<decltype(read(std::declval<TSQLiteTable&>()))> {
  // An empty optional here means that the query itself failed, which is a different case from a
  // result without rows; callers get nullopt for both.
  auto row = db.GetTable(sql, params);
  if (!row || row->Eof()) return std::nullopt;
  // The field reads in `read` may throw, and this function is noexcept, so an exception that got
  // past this point would end the program.
  try {
    return read(*row);
  } catch (const std::exception& e) {
    Log(e.what());
    return std::nullopt;
  }
}

// The row's fields from the first on, as texts, into `fields` in order.
void ReadTexts(TSQLiteTable& row, std::initializer_list<std::string*> fields) {
  // Columns are matched by position alone: the select list and the list of pointers must name the
  // same fields in the same order, or values land in the wrong members without any error.
  int i = 0;
  for (std::string* field : fields) *field = row.FieldAsString(i++);
}

// Runs one write in its own transaction; false when it failed (logged) or
// changed no row.
bool WriteOne(TDBQuorin& db, const char* sql, const TSqlParams& params) noexcept {
  int64_t changed = 0;
  // The change count is taken inside the transaction, straight after the statement, before any
  // other write on the connection can replace it.
  const bool ok = db.RunTransaction([&] {
    db.Execute(sql, params);
    changed = db.Changes();
  });
  // Both halves matter: a statement that ran well but matched no row, such as one for an unknown
  // user number, also gives false.
  return ok && changed > 0;
}

}  // namespace

std::optional<TAccount> FindAccount(TDBQuorin& db, const std::string& userName) {
  // Should several rows differ only in letter case, the lowest UserID wins, so the same name leads
  // to the same account each time.
  return AccountOf(db.Query(
      "select UserID,Username,Password from User where UserID>0 and Username=?1 collate nocase "
      "order by UserID limit 1",
      {userName}));
}

std::optional<TAccount> ReadAccount(TDBQuorin& db, int64_t userId) {
  return AccountOf(
      db.Query("select UserID,Username,Password from User where UserID>0 and UserID=?1", {userId}));
}

// The name check and the insert share one transaction, so no other writer can take the name
// between them.
TRegisterResult RegisterUser(TDBQuorin& db, const TUserProfile& profile,
                             const std::string& passwordHash, int64_t& userId) noexcept {
  bool taken = false;
  const bool ok = db.RunTransaction([&] {
    // Unlike the lookups, this does not leave out UserID 0, so a name held by the guest row counts
    // as taken too.
    taken = db.QueryInt64("select count(*) from User where Username=?1 collate nocase",
                          {profile.UserName}) > 0;
    // Leaves the transaction without having written anything; it still ends well, and `taken` then
    // tells NameTaken from Created.
    if (taken) return;
    TSqlParams params = ProfileParams(profile);
    params.emplace_back(profile.UserName);
    params.emplace_back(passwordHash);
    db.Execute(
        "insert into User (Name,Sex,ID,Unit,Address,EMail,Phone,QQ,Photo,IP,Note,Birthday,"
        "Username,Password,CreateDate,Permission) values "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11," QUORIN_BIRTHDAY(12) ",?13,?14," QUORIN_NOW ",0)",
        params);
    // Set before the commit, so the caller may use the number only when the result is Created.
    userId = db.LastInsertRowID();
  });
  if (!ok) return TRegisterResult::Failed;
  return taken ? TRegisterResult::NameTaken : TRegisterResult::Created;
}

std::optional<TUserProfile> ReadProfile(TDBQuorin& db, int64_t userId) noexcept {
  return ReadRow(db,
                 "select Username,Name,Sex,ID,Unit,Address,EMail,Phone,QQ,Photo,IP,Note,"
                 "ifnull(date(Birthday),'') from User where UserID>0 and UserID=?1",
                 {userId}, [](TSQLiteTable& row) {
                   TUserProfile p;
                   ReadTexts(row,
                             {&p.UserName, &p.Name, &p.Sex, &p.ID, &p.Unit, &p.Address, &p.EMail,
                              &p.Phone, &p.QQ, &p.Photo, &p.IP, &p.Note, &p.Birthday});
                   return p;
                 });
}

// The hash is ?13 and the user number ?14, after the twelve profile values. An empty hash becomes
// null through nullif, and coalesce then keeps the stored Password. A disabled account fails the
// where clause, so no row changes and the result is false.
bool UpdateProfile(TDBQuorin& db, int64_t userId, const TUserProfile& profile,
                   const std::string& passwordHash) noexcept {
  TSqlParams params = ProfileParams(profile);
  params.emplace_back(passwordHash);
  params.emplace_back(userId);
  return WriteOne(
      db,
      "update User set Name=?1,Sex=?2,ID=?3,Unit=?4,Address=?5,EMail=?6,Phone=?7,QQ=?8,"
      "Photo=?9,IP=?10,Note=?11,Birthday=" QUORIN_BIRTHDAY(12) ",Password=coalesce(nullif(?13,''),Password) "
      "where UserID>0 and UserID=?14 and substr(Password,1,1)<>'!'",
      params);
}

// Counts polls and not rows, to agree with the grouping in ReadUserVotes: a ballot for three
// targets of one poll counts as 1.
int64_t CountUserVotes(TDBQuorin& db, int64_t userId) noexcept {
  return db.GetInt64("select count(distinct PollID) from JoinUser where UserID=?1", {userId});
}

std::vector<TUserVote> ReadUserVotes(TDBQuorin& db, int64_t userId, int64_t offset,
                                     int64_t count) noexcept {
  std::vector<TUserVote> votes;
  auto rows = db.GetTable(
      "select a.PollID,ifnull(p.Title,''),group_concat(ifnull(t.Name,''),' '),max(a.CreateDate) "
      "from (select PollID,TargetID,CreateDate from JoinUser where UserID=?1 order by JoinUserID) "
      "as a left join Poll as p on p.PollID=a.PollID left join Target as t on "
      "t.TargetID=a.TargetID group by a.PollID,p.Title order by max(a.CreateDate) desc,a.PollID "
      "desc "
      "limit ?3 offset ?2",
      {userId, offset, count});
  if (!rows) return votes;
  try {
    for (; !rows->Eof(); rows->Next()) {
      TUserVote& v = votes.emplace_back();
      v.PollID = rows->FieldAsInteger(0);
      v.Title = rows->FieldAsString(1);
      v.TargetNames = rows->FieldAsString(2);
      v.CreateDate = rows->FieldAsDouble(3);
    }
    for (TUserVote& v : votes) v.Receipt = ReadBallotReceipt(db, userId, v.PollID);
  } catch (const std::exception& e) {
    Log(e.what());
    votes.clear();
  }
  return votes;
}

std::optional<TTargetDetail> ReadTargetDetail(TDBQuorin& db, int64_t pollId,
                                              int64_t targetId) noexcept {
  // The target must be linked to this very poll and the poll must be active, so a target number
  // combined with some other poll's number finds nothing.
  return ReadRow(
      db,
      "select t.Name,ifnull(t.Note,''),ifnull(t.Photo,'') from Target as t join JoinTarget as j "
      "on j.TargetID=t.TargetID join Poll as p on p.PollID=j.PollID where j.PollID=?1 and "
      "t.TargetID=?2 and p.Active=1 limit 1",
      {pollId, targetId}, [](TSQLiteTable& row) {
        TTargetDetail t;
        ReadTexts(row, {&t.Name, &t.Note, &t.Photo});
        return t;
      });
}

std::optional<TUserDetail> ReadUserDetail(TDBQuorin& db, int64_t userId) noexcept {
  return ReadRow(db,
                 "select Username,ifnull(Name,''),ifnull(Sex,''),ifnull(Unit,''),ifnull(Photo,'') "
                 "from User where UserID>0 and UserID=?1",
                 {userId}, [](TSQLiteTable& row) {
                   TUserDetail u;
                   ReadTexts(row, {&u.UserName, &u.Name, &u.Sex, &u.Unit, &u.Photo});
                   return u;
                 });
}

// Both statements look at the first character before they change it, so repeating a command does
// no harm: disabling "abc" gives "!abc", and disabling that again leaves one mark, which a single
// enabling removes.
bool SetAccountDisabled(TDBQuorin& db, int64_t userId, bool disabled) noexcept {
  // An account already so still counts as one changed row.
  return WriteOne(db,
                  disabled ? "update User set Password=case when substr(Password,1,1)='!' then "
                             "Password else '!'||Password end where UserID>0 and UserID=?1"
                           : "update User set Password=case when substr(Password,1,1)='!' then "
                             "substr(Password,2) else Password end where UserID>0 and UserID=?1",
                  {userId});
}

bool SetAccountPassword(TDBQuorin& db, int64_t userId, const std::string& passwordHash) noexcept {
  // The case expression yields just the mark or nothing, and the new hash is joined to it: "!old"
  // becomes "!new" and "old" becomes "new".
  return WriteOne(db,
                  "update User set Password=case when substr(Password,1,1)='!' then '!' else '' "
                  "end||?2 where UserID>0 and UserID=?1",
                  {userId, passwordHash});
}

bool DeleteAccount(TDBQuorin& db, int64_t userId) noexcept {
  int64_t changed = 0;
  const bool ok = db.RunTransaction([&] {
    if (userId > 0) LogVoteRemoval(db, TVoteRemoval::Account, 0, userId);  // its votes go too
    db.Execute("delete from User where UserID>0 and UserID=?1", {userId});
    changed = db.Changes();
  });
  return ok && changed > 0;
}

std::unique_ptr<TSQLiteTable> ReadAccounts(TDBQuorin& db, const std::string& search, int64_t offset,
                                           int64_t count) {
  // The raw text is bound as ?1 only to recognise an empty search; ?2 is the pattern LikeContains
  // makes of it, whose escape character must be the backslash named here. Query is used rather
  // than GetTable so that a failure reaches the caller as an exception.
  return std::make_unique<TSQLiteTable>(db.Query(
      "select UserID,Username,Name,Unit,EMail,Phone,CreateDate,"
      "substr(Password,1,1)='!' as Disabled,"
      "(select count(*) from JoinUser as j where j.UserID=u.UserID) as Votes from User as u "
      "where UserID>0 and (?1='' or Username like ?2 escape '\\' or Name like ?2 escape '\\' or "
      "Unit like ?2 escape '\\' or EMail like ?2 escape '\\') order by UserID limit ?4 offset ?3",
      {search, LikeContains(search), offset, count}));
}

}  // namespace quorin
