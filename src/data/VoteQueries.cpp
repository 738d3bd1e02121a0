// TDBQuorin, continued: votes and voters: the statistics page's voter lists, a user's permission,
// and the steps of recording one ballot.
#include "DBQuorin.h"
#include "core/Log.h"

namespace quorin {

const char* const TDBQuorin::InsertVoteStatement =
    "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
    "(?1,?2,?3,?4,julianday(datetime(\"now\",\"localtime\")))";

bool TDBQuorin::Answers() noexcept {
  try {
    QueryInt64("select count(*) from (select PollID from Poll limit 1) as p");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int64_t TDBQuorin::UserPermission(int64_t userId) noexcept {
  return GetInt64("select Permission from User where UserID=?1", {userId});
}

std::vector<TVoterRow> TDBQuorin::ReadVoters(int64_t pollId, int64_t targetId,
                                             int64_t limit) noexcept {
  std::vector<TVoterRow> voters;
  auto rows = GetTable(
      "select b.UserID,b.Name,b.UserName,a.IP,a.CreateDate from JoinUser as a left join User as "
      "b on a.UserID=b.UserID where PollID=?1 and TargetID=?2 order by a.CreateDate desc limit ?3",
      {pollId, targetId, limit});
  if (!rows) return voters;
  try {
    voters.reserve(static_cast<size_t>(rows->RowCount()));
    for (; !rows->Eof(); rows->Next()) {
      TVoterRow& v = voters.emplace_back();
      v.UserID = rows->FieldAsInteger(0);
      v.Name = rows->FieldAsString(1);
      v.UserName = rows->FieldAsString(2);
      v.IP = rows->FieldAsString(3);
      v.CreateDate = JulianToDateTime(rows->FieldAsDouble(4));
    }
  } catch (const std::exception& e) {
    // Rows read before a damaged one are kept, as a page would show them.
    Log(e.what());
    voters.pop_back();
  }
  return voters;
}

bool TDBQuorin::ReadVoter(int64_t userId, TUser& user) {
  TSQLiteTable row = Query("select Username,Sex,Photo from User where UserID=?1", {userId});
  if (row.Eof()) return false;
  user.UserName = row.FieldAsString(0);
  user.Sex = row.FieldAsString(1);
  user.Photo = row.FieldAsString(2);
  return true;
}

int64_t TDBQuorin::FirstVoteOf(int64_t pollId, int64_t userId) {
  return QueryInt64("select JoinUserID from JoinUser where PollID=?1 and UserID=?2",
                    {pollId, userId});
}

int64_t TDBQuorin::PollCanRepost(int64_t pollId) {
  return QueryInt64("select CanRepost from Poll where PollID=?1", {pollId});
}

int64_t TDBQuorin::PollAllowVotes(int64_t pollId) {
  return QueryInt64("select AllowVotes from Poll where PollID=?1", {pollId});
}

bool TDBQuorin::IsPollTarget(int64_t pollId, int64_t targetId) {
  return QueryInt64("select count(*) from JoinTarget where PollID=?1 and TargetID=?2",
                    {pollId, targetId}) > 0;
}

std::vector<std::string> TDBQuorin::VotedTargetNames(int64_t pollId, int64_t userId) {
  TSQLiteTable rows = Query(
      "select a.TargetID,b.Name from JoinUser as a left join Target as b on a.TargetID=b.TargetID "
      "where PollID=?1 and UserID=?2",
      {pollId, userId});
  std::vector<std::string> names;
  for (; !rows.Eof(); rows.Next()) names.push_back(rows.FieldAsString(1));
  return names;
}

std::string TDBQuorin::TargetName(int64_t targetId) {
  return QueryString("select Name from Target where TargetID=?1", {targetId});
}

void TDBQuorin::DeleteVotesOf(int64_t pollId, int64_t userId) {
  Execute("delete from JoinUser where PollID=?1 and UserID=?2", {pollId, userId});
}

void TDBQuorin::InsertVote(int64_t pollId, int64_t targetId, int64_t userId,
                           const std::string& ip) {
  Execute(InsertVoteStatement, {pollId, targetId, userId, ip});
}

}  // namespace quorin
