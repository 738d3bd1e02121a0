/*
 * Reads what the poll list and a poll's detail views show, and deletes or copies a poll. Condition
 * builds the where clause for both CountPolls and ReadPollRows, so the total and the pages cover
 * the same polls. A copy takes the number from InsertPollCopy and hands it to CopyPollLinks; these
 * steps raise and open no transaction of their own. Voided votes appear only in ReadTargetVotes,
 * while the vote counts read JoinUser alone.
 */
#include "PollList.h"

#include <algorithm>

#include "KeyWord.h"

namespace quorin {

namespace {

// The where clause for a filter and a search (?1: the search pattern), and
// its parameters.
std::string Condition(TPollFilter filter, const std::string& search, TSqlParams& params) {
  // Only fixed text goes into the clause; the typed search is bound.
  std::string condition = filter == TPollFilter::Online    ? "Active=1"
                          : filter == TPollFilter::Offline ? "Active=0"
                                                           : "";
  if (!search.empty()) {
    // Must be the first parameter in the list, because the clause names it ?1. Callers therefore
    // call Condition before adding their own values.
    params.emplace_back(LikeContainsWithWildcards(search));
    // The parentheses are needed because `and` binds tighter than `or`: without them the filter
    // for online polls would apply to the title match only.
    const std::string like = "(Title like ?1 escape '\\' or KeyWord like ?1 escape '\\')";
    condition = condition.empty() ? like : condition + " and " + like;
  }
  return condition.empty() ? "" : " where " + condition;
}

// The votes of a table (JoinUser, or QuorinVoidedVote), marked.
std::string VoteRows(const char* table, const char* voided, const std::string& search) {
  // One builder for both halves of the union keeps their columns in the same order. The left join
  // keeps votes that have no User row. `table` and `voided` become SQL text, so they must be
  // constants of the code.
  return std::string(
             "select a.CreateDate,b.UserID,b.Username,b.Name,b.Sex,b.Unit,b.Address,b.Phone,b.QQ,"
             "b.EMail,b.Birthday,a.IP,b.Note,") +
         voided + " as Voided from " + table +
         " as a left join User as b on a.UserID=b.UserID where a.PollID=?1 and a.TargetID=?2" +
         search;
}

}  // namespace

int64_t CountPolls(TDBQuorin& db, TPollFilter filter, const std::string& search) noexcept {
  TSqlParams params;
  return db.GetInt64("select count(*) from Poll" + Condition(filter, search, params), params);
}

std::vector<TPollRow> ReadPollRows(TDBQuorin& db, TPollFilter filter, const std::string& search,
                                   int64_t offset, int64_t count) noexcept {
  TSqlParams params;
  const std::string where = Condition(filter, search, params);
  // The numbers depend on whether a search was bound: with one, limit is ?2 and offset ?3;
  // without, ?1 and ?2. They must be taken before the two values are appended.
  const std::string limit = std::to_string(params.size() + 1);
  const std::string skip = std::to_string(params.size() + 2);
  params.emplace_back(count);
  // A negative offset reads the first page.
  params.emplace_back(std::max<int64_t>(offset, 0));
  // A poll without a closing time gives 0 instead of NULL. Sorting by the unique PollID keeps the
  // pages from overlapping.
  const auto table = db.GetTable(
      "select PollID,Active,PollTypeID,CanRepost,CanViewStats,Title,CreateDate,ifnull(EndDate,0) "
      "from Poll" +
          where + " order by PollID desc limit ?" + limit + " offset ?" + skip,
      params);
  std::vector<TPollRow> rows;
  if (!table) return rows;
  for (; !table->Eof(); table->Next())
    rows.push_back({table->FieldAsInteger(0), table->FieldAsInteger(1), table->FieldAsInteger(2),
                    table->FieldAsInteger(3), table->FieldAsInteger(4), table->FieldAsString(5),
                    table->FieldAsDouble(6), table->FieldAsDouble(7)});
  return rows;
}

bool PollIsOnline(TDBQuorin& db, int64_t id) noexcept {
  // Looks at Active alone: a poll past its EndDate still counts as online here.
  return db.GetInt64("select count(*) from Poll where Active=1 and PollID=?1", {id}) > 0;
}

int64_t PollVoterCount(TDBQuorin& db, int64_t pollId) noexcept {
  // A ballot leaves one row for each chosen target, so rows are not voters. Users are told apart
  // by number, guests by address and time together. A user with three choices and a guest with two
  // rows of the same address and time make 2 voters from 5 rows.
  return db.GetInt64(
      "select (select count(distinct UserID) from JoinUser where PollID=?1 and UserID>0)+"
      "(select count(*) from (select distinct IP,CreateDate from JoinUser where PollID=?1 and "
      "UserID<=0) as g)",
      {pollId});
}

std::vector<TGalleryTarget> ReadPollTargets(TDBQuorin& db, int64_t pollId, bool arranged) noexcept {
  // The left join keeps a link whose Target row is missing. Votes are counted in a subquery, so a
  // target without votes stays in the list with 0. The order is the arranged one, or the highest
  // target number first.
  const std::string statement =
      "select a.TargetID,b.Name,b.Photo,(select count(*) from JoinUser u where u.PollID=?1 and "
      "u.TargetID=a.TargetID) from JoinTarget as a left join Target as b on "
      "a.TargetID=b.TargetID where a.PollID=?1 order by " +
      std::string(arranged ? "a.JoinTargetID" : "b.TargetID desc");
  const auto table = db.GetTable(statement, {pollId});
  std::vector<TGalleryTarget> targets;
  if (!table) return targets;
  for (; !table->Eof(); table->Next())
    targets.push_back({table->FieldAsInteger(0), table->FieldAsString(1), table->FieldAsString(2),
                       table->FieldAsInteger(3)});
  return targets;
}

std::string PollIntroImage(TDBQuorin& db, int64_t pollId) noexcept {
  return db.GetString("select IntroImage from Poll where PollID=?1", {pollId});
}

std::vector<TAttachmentRow> ReadAttachments(TDBQuorin& db, TAttachmentHost host,
                                            int64_t hostId) noexcept {
  // The type is needed beside HostID, since a poll and a target can have the same number.
  const auto table = db.GetTable(
      "select AttachmentID,FilePath,OrignFilename from Attachment where AttachmentTypeID=?1 and "
      "HostID=?2 order by AttachmentID",
      {static_cast<int64_t>(host), hostId});
  std::vector<TAttachmentRow> rows;
  if (!table) return rows;
  for (; !table->Eof(); table->Next())
    rows.push_back({table->FieldAsInteger(0), table->FieldAsString(1), table->FieldAsString(2)});
  return rows;
}

bool DeletePollRow(TDBQuorin& db, int64_t pollId) noexcept {
  // The Target rows stay, because other polls may be linked to them. The type in the last delete
  // spares the attachments of a target with this number.
  return db.RunTransaction([&] {
    db.Execute("delete from Poll where PollID=?1", {pollId});
    db.Execute("delete from JoinUser where PollID=?1", {pollId});
    db.Execute("delete from Attachment where AttachmentTypeID=?1 and HostID=?2",
               {static_cast<int64_t>(TAttachmentHost::Poll), pollId});
  });
}

int64_t InsertPollCopy(TDBQuorin& db, int64_t from, const std::string& title) {
  // The copy starts offline, dated today, without a picture, and with a keyword made from its new
  // title. `from` must be a stored poll: otherwise the select yields no row, and the number
  // returned would not be that of a copy.
  db.Execute(
      "insert into Poll (KeyWord,PollTypeID,Title,Content,IntroImage,CanRepost,AllowVotes,"
      "CanViewStats,Active,CreateDate,EndDate) select ?1,PollTypeID,?2,Content,'',CanRepost,"
      "AllowVotes,CanViewStats,0,julianday(date('now','localtime')),EndDate from Poll where "
      "PollID=?3",
      {KeyWordOf(title), title, from});
  return db.LastInsertRowID();
}

void CopyPollLinks(TDBQuorin& db, int64_t from, int64_t to) {
  // Sorted by the old link numbers so that the new ones rise in the same order and the arrangement
  // carries over. Both polls then share the same targets; votes are not copied.
  db.Execute(
      "insert into JoinTarget (PollID,TargetID) select ?1,TargetID from JoinTarget where "
      "PollID=?2 order by JoinTargetID",
      {to, from});
}

void SetPollContentStep(TDBQuorin& db, int64_t pollId, const std::string& content) {
  db.Execute("update Poll set Content=?1 where PollID=?2", {content, pollId});
}

std::string PollContent(TDBQuorin& db, int64_t pollId) {
  return db.QueryString("select Content from Poll where PollID=?1", {pollId});
}

std::unique_ptr<TSQLiteTable> ReadTargetVotes(TDBQuorin& db, int64_t pollId, int64_t targetId,
                                              const std::string& search, int64_t offset,
                                              int64_t count) {
  // These two are ?1 and ?2, so the search is ?3, with limit ?4 and offset ?5 after it. Without a
  // search, limit and offset move up to ?3 and ?4.
  TSqlParams params{pollId, targetId};
  std::string where;
  if (!search.empty()) {
    where =
        " and (b.Username like ?3 escape '\\' or b.Name like ?3 escape '\\' or b.Unit like ?3 "
        "escape '\\' or b.Note like ?3 escape '\\')";
    params.emplace_back(LikeContainsWithWildcards(search));
  }
  const std::string limit = std::to_string(params.size() + 1);
  const std::string skip = std::to_string(params.size() + 2);
  // Numbered placeholders let both halves use the same bound values. `union all` keeps votes that
  // look alike as separate rows, and sorting outside the union mixes live and voided votes by date
  // before the page is cut.
  const std::string sql = "select * from (" + VoteRows("JoinUser", "0", where) + " union all " +
                          VoteRows("QuorinVoidedVote", "1", where) +
                          ") as r order by CreateDate desc,Name COLLATE chinese_asc limit ?" +
                          limit + " offset ?" + skip;
  params.emplace_back(count);
  params.emplace_back(offset);
  // The caller owns the result and steps through the rows itself; a failing query raises.
  return std::make_unique<TSQLiteTable>(db.Query(sql, params));
}

int64_t TargetVoteCount(TDBQuorin& db, int64_t pollId, int64_t targetId) noexcept {
  // Can be lower than the number of rows ReadTargetVotes gives, which include the voided ones.
  return db.GetInt64("select count(*) from JoinUser where PollID=?1 and TargetID=?2",
                     {pollId, targetId});
}

int64_t PollVoteCount(TDBQuorin& db, int64_t pollId) noexcept {
  // Counts choices, not people: a voter with three choices adds 3 here and 1 in PollVoterCount.
  return db.GetInt64("select count(*) from JoinUser where PollID=?1", {pollId});
}

std::string PollTitle(TDBQuorin& db, int64_t pollId) noexcept {
  return db.GetString("select Title from Poll where PollID=?1", {pollId});
}

bool PollExists(TDBQuorin& db, int64_t pollId) noexcept {
  return db.GetInt64("select count(*) from Poll where PollID=?1", {pollId}) > 0;
}

}  // namespace quorin
