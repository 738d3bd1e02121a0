// TDBQuorin::ReadPoll: loads a poll with its targets, vote counts and display
// order. Reads only, without the vote database's lock; runs on the HTTP
// workers and the console thread alike.
#include <string>

#include "DBQuorin.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace {

const char* OrderClause(uint8_t sortType) {
  switch (sortType) {
    case stByVotes:
      return " order by b.TargetID desc";
    case stByName:
      return " order by b.Name COLLATE chinese_asc,b.TargetID desc";
    default:
      return " order by b.TargetID desc";
  }
}

}  // namespace

void TDBQuorin::ReadPoll(int32_t id, uint8_t sortType, TPoll& poll) noexcept {
  poll.PollID = 0;
  const std::string sid = std::to_string(id);
  try {
    auto row = GetTable("select * from Poll where PollID=" + sid);
    if (!row || row->Eof()) return;
    poll.Targets.clear();
    poll.PollID = id;
    poll.KeyWord = row->FieldAsString("KeyWord");
    poll.PollTypeID = static_cast<uint8_t>(row->FieldAsInteger("PollTypeID"));
    poll.Title = row->FieldAsString("Title");
    poll.TitleHtml = LineBreaksToBr(poll.Title);
    poll.Content = row->FieldAsString("Content");
    poll.ContentHtml = LineBreaksToBr(poll.Content);
    poll.IntroImage = row->FieldAsString("IntroImage");
    poll.CanRepost = static_cast<uint8_t>(row->FieldAsInteger("CanRepost"));
    poll.AllowVotes = static_cast<int32_t>(row->FieldAsInteger("AllowVotes"));
    poll.CanViewStats = static_cast<uint8_t>(row->FieldAsInteger("CanViewStats"));
    poll.Active = static_cast<uint8_t>(row->FieldAsInteger("Active"));
    const TPollCounts counts = counts_.Get(*this, id);
    poll.VoteCount = counts.Total;
    poll.CreateDate = JulianToDateTime(row->FieldAsDouble("CreateDate"));

    auto targets = GetTable(
        "select b.* from JoinTarget as a left join Target as b on b.TargetID=a.TargetID where "
        "a.PollID=" +
        sid + OrderClause(sortType));
    if (!targets || targets->Eof()) return;
    const size_t n = static_cast<size_t>(targets->RowCount());
    poll.Targets.resize(n);
    poll.VoteOrder.resize(n);
    for (size_t i = 0; i < n; ++i, targets->Next()) {
      TPollTarget& t = poll.Targets[i];
      t.PollID = id;
      t.TargetID = static_cast<int32_t>(targets->FieldAsInteger("TargetID"));
      t.Name = targets->FieldAsString("Name");
      t.NameHtml = LineBreaksToBr(t.Name);
      t.Photo = targets->FieldAsString("Photo");
      t.Note = targets->FieldAsString("Note");
      t.NoteHtml = LineBreaksToBr(t.Note);
      t.VoteCount = counts.Of(t.TargetID);
      poll.VoteOrder[i] = {static_cast<int32_t>(i), sortType == stByVotes ? t.VoteCount : 0.0};
    }
    if (sortType == stByVotes) SortByVotes(poll.VoteOrder);
  } catch (const std::exception& e) {
    // Only a column missing from a damaged file gets here.
    Log(e.what());
  }
}

}  // namespace quorin
