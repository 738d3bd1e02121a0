// TDBQuorin, continued: reading polls: ReadPoll (a poll with its targets, vote counts and display
// order), the online list and a poll's state. Reads only, without the vote
// database's lock; they run on the host's handler threads and the console
// thread alike.
#include <string>

#include "DBQuorin.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace {

// The targets of a poll in the order of the sort type.
const char* TargetsStatement(TSortType sortType) {
  // Each variant selects b.* through a left join, so a link whose target row is gone still yields
  // a row, with every column NULL. Equal names fall back to the higher target number first.
  if (sortType == stByName)
    return "select b.* from JoinTarget as a left join Target as b on b.TargetID=a.TargetID where "
           "a.PollID=?1 order by b.Name COLLATE chinese_asc,b.TargetID desc";
  if (sortType == stArranged)
    return "select b.* from JoinTarget as a left join Target as b on b.TargetID=a.TargetID where "
           "a.PollID=?1 order by a.JoinTargetID";
  // Sorting by votes also lands here: the statement knows no counts, so ReadPoll reorders the
  // result in memory afterwards.
  return "select b.* from JoinTarget as a left join Target as b on b.TargetID=a.TargetID where "
         "a.PollID=?1 order by b.TargetID desc";
}

// The columns of a Poll row (the current row of `row`) into `poll`.
void FillPollRow(const TSQLiteTable& row, TPoll& poll) {
  // Columns are looked up by name, so a missing one raises; the noexcept callers run this inside
  // their try blocks for that reason.
  poll.PollID = static_cast<int32_t>(row.FieldAsInteger("PollID"));
  poll.KeyWord = row.FieldAsString("KeyWord");
  poll.PollTypeID = static_cast<uint8_t>(row.FieldAsInteger("PollTypeID"));
  poll.Title = row.FieldAsString("Title");
  poll.TitleHtml = LineBreaksToBr(poll.Title);
  poll.Content = row.FieldAsString("Content");
  poll.ContentHtml = LineBreaksToBr(poll.Content);
  poll.IntroImage = row.FieldAsString("IntroImage");
  poll.CanRepost = static_cast<uint8_t>(row.FieldAsInteger("CanRepost"));
  poll.AllowVotes = static_cast<int32_t>(row.FieldAsInteger("AllowVotes"));
  poll.CanViewStats = static_cast<uint8_t>(row.FieldAsInteger("CanViewStats"));
  poll.Active = static_cast<uint8_t>(row.FieldAsInteger("Active"));
  poll.CreateDate = JulianToDateTime(row.FieldAsDouble("CreateDate"));
  poll.EndDate = row.FieldAsDouble("EndDate");  // NULL reads as 0
}

}  // namespace

// PollID is zeroed first and set again only once the row is found, so a caller can tell an unknown
// poll by PollID 0.
void TDBQuorin::ReadPoll(int32_t id, TSortType sortType, TPoll& poll) noexcept {
  poll.PollID = 0;
  try {
    auto row = GetTable("select * from Poll where PollID=?1", {int64_t{id}});
    if (!row || row->Eof()) return;
    poll.Targets.clear();
    FillPollRow(*row, poll);
    poll.PollID = id;
    // The total and the per-target numbers below come from this one result, so they belong to the
    // same reading of the votes.
    const TPollCounts counts = counts_.Get(*this, id);
    poll.VoteCount = counts.Total;

    auto targets = GetTable(TargetsStatement(sortType), {int64_t{id}});
    if (!targets || targets->Eof()) return;
    const size_t n = static_cast<size_t>(targets->RowCount());
    poll.Targets.resize(n);
    poll.VoteOrder.resize(n);
    for (size_t i = 0; i < n; ++i, targets->Next()) {
      TPollTarget& t = poll.Targets[i];
      t.PollID = id;
      // For a link to a missing target the NULLs read as number 0 and empty texts.
      t.TargetID = static_cast<int32_t>(targets->FieldAsInteger("TargetID"));
      t.Name = targets->FieldAsString("Name");
      t.NameHtml = LineBreaksToBr(t.Name);
      t.Photo = targets->FieldAsString("Photo");
      t.Note = targets->FieldAsString("Note");
      t.NoteHtml = LineBreaksToBr(t.Note);
      t.VoteCount = counts.Of(t.TargetID);
      // Except when sorting by votes, the scores stay 0 and the display order equals the query
      // order.
      poll.VoteOrder[i] = {static_cast<int32_t>(i), sortType == stByVotes ? t.VoteCount : 0.0};
    }
    // Only VoteOrder is rearranged; Targets keeps the query order. Votes 3, 7, 5 give the indexes
    // 1, 2, 0.
    if (sortType == stByVotes) SortByVotes(poll.VoteOrder);
  } catch (const std::exception& e) {
    // Only a column missing from a damaged file gets here.
    Log(e.what());
  }
}

int64_t TDBQuorin::ActivePollCount() noexcept {
  return GetInt64("select count(*) from Poll where Active=1");
}

std::vector<TPoll> TDBQuorin::ReadOnlinePolls(int64_t offset, int64_t count) noexcept {
  // PollID breaks ties between equal creation dates, so that consecutive pages neither repeat nor
  // skip a poll while the table is unchanged. Targets and vote counts are not loaded here.
  auto rows = GetTable(
      "select * from Poll where Active=1 order by CreateDate desc,PollID desc limit ?2 offset ?1",
      {offset, count});
  std::vector<TPoll> polls;
  if (!rows) return polls;
  try {
    for (; !rows->Eof(); rows->Next()) FillPollRow(*rows, polls.emplace_back());
  } catch (const std::exception& e) {
    Log(e.what());
    // A failure part way drops the rows already read, so the caller gets the whole page or
    // nothing.
    polls.clear();
  }
  return polls;
}

// There are three outcomes: Found, ReadFailed, or neither flag when the query ran but no such poll
// exists.
TPollState TDBQuorin::ReadPollState(int64_t id) noexcept {
  TPollState state;
  auto row = GetTable(
      "select Active,PollTypeID,Title,ifnull(EndDate,0),ifnull(Content,''),"
      "ifnull(IntroImage,'') from Poll where PollID=?1",
      {id});
  if (!row) state.ReadFailed = true;
  if (!row || row->Eof()) return state;
  try {
    state.Active = row->FieldAsInteger(0);
    state.PollTypeID = row->FieldAsInteger(1);
    state.Title = row->FieldAsString(2);
    state.EndDate = row->FieldAsDouble(3);
    state.Content = row->FieldAsString(4);
    state.IntroImage = row->FieldAsString(5);
    state.Found = true;
  } catch (const std::exception& e) {
    Log(e.what());
    // Fields read before the failure are discarded, so ReadFailed never comes with half a state.
    state = {};
    state.ReadFailed = true;
  }
  return state;
}

bool TDBQuorin::SetPollActive(int64_t id, int64_t active) noexcept {
  return ExecSQL("update Poll set Active=?1 where PollID=?2", {active, id});
}

}  // namespace quorin
