// TDBQuorin, continued: votes and voters: the statistics page's voter lists, a user's permission,
// and the statement that records one vote.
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

void TDBQuorin::InsertVote(int64_t pollId, int64_t targetId, int64_t userId,
                           const std::string& ip) {
  Execute(InsertVoteStatement, {pollId, targetId, userId, ip});
}

}  // namespace quorin
