// THttpServerAdmin, continued: the API for polls, their targets, results, exports and
// QR codes: the console's commands (PollCommands.h, PollEditor.h) and reads
// (PollList.h), answered as JSON.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "AdminCall.h"
#include "AdminSite.h"
#include "AdminUpload.h"
#include "core/DateTime.h"
#include "core/Text.h"
#include "data/DBQuorin.h"
#include "data/PollList.h"
#include "program/Program.h"
#include "program/editing/PollCommands.h"
#include "program/editing/PollEditor.h"
#include "program/editing/PollState.h"
#include "program/editing/ResultExport.h"
#include "program/editing/Thumbnails.h"
#include "program/editing/VotingRule.h"

namespace quorin {

namespace {

constexpr const char* kNoPoll = "没有这个投票。";
constexpr const char* kNoTarget = "没有这个投票对象。";

TDBQuorin& Db(TAdminCall& call) {
  return *call.Program.Votes();
}

// An empty path stays empty instead of becoming "/site/", so the client can tell that there is no
// picture.
std::string SiteUrl(const std::string& stored) {
  return stored.empty() ? "" : "/site/" + stored;
}

// The stored date is a Julian day, with 0 for a poll that has no end. That goes out as null, which
// ReadPollFields turns back into 0, so a client can send back what it was given.
void WriteEndDate(TJsonWriter& json, double endDate) {
  json.Key("EndDate");
  if (endDate > 0)
    json.Value(FormatIsoDateTime(JulianToDateTime(endDate)));
  else
    json.Null();
}

// The poll as the editor loads it; none (404 answered) when missing.
std::optional<TPollEditor> OpenPoll(TAdminCall& call, int64_t id) {
  std::optional<TPollEditor> editor(std::in_place, Db(call), call.Program.WebFolder());
  // The range is tested before the cast, since narrowing could turn a large number into another
  // poll's: 4294967301 would become 5. Out of range, Init is skipped and the next test answers 404
  // without looking at the record.
  if (id > 0 && id <= INT32_MAX) editor->Init(true, static_cast<int32_t>(id));
  if (id <= 0 || id > INT32_MAX || editor->Record().PollID == 0) {
    call.Error(404, kNoPoll);
    return std::nullopt;
  }
  return editor;
}

// Reads the poll's columns of a request over `f`; false (400 answered)
// when one is of the wrong type or range.
bool ReadPollFields(TAdminCall& call, const TJsonObject& o, TPollFields& f) {
  // A field that is absent leaves `f` as the caller filled it: defaults for a new poll, the stored
  // values for an update. Wrong types and ranges gather in `bad` and get one answer at the end. On
  // false `f` may be partly overwritten, so the caller must not save it.
  bool bad = false;
  if (auto v = TextField(o, "Title", bad)) f.Title = *v;
  if (auto v = TextField(o, "Content", bad)) f.Content = *v;
  if (auto v = IntegerField(o, "PollTypeID", 0, 1, bad)) f.PollTypeID = *v;
  if (auto v = IntegerField(o, "AllowVotes", 1, 65535, bad)) f.AllowVotes = *v;
  if (auto v = FlagField(o, "CanRepost", bad)) f.CanRepost = *v;
  // 0 or false: never; 1 or true: always; 2: once the poll has ended.
  const auto stats = o.find("CanViewStats");
  // Numbers are read apart from flags because FlagField takes only 0 and 1 and would refuse 2. Any
  // other kind goes to FlagField, which accepts true and false and marks the rest, a string or
  // null for instance, as bad.
  if (stats != o.end() && stats->second.Kind == TJsonScalar::TKind::Number) {
    if (auto v = IntegerField(o, "CanViewStats", 0, StatsAfterClosing, bad)) f.CanViewStats = *v;
  } else if (auto v = FlagField(o, "CanViewStats", bad)) {
    f.CanViewStats = *v;
  }
  if (auto v = FlagField(o, "Active", bad)) f.Active = *v;
  // Three cases: an absent EndDate keeps the date in `f`, null removes it, and a string must
  // parse. Any other kind, or text that does not parse, is answered here with a message of its own
  // rather than through `bad`.
  if (const auto it = o.find("EndDate"); it != o.end()) {
    if (it->second.Kind == TJsonScalar::TKind::Null) {
      f.EndDate = 0;
    } else if (const auto t = it->second.Kind == TJsonScalar::TKind::String
                                  ? ParseIsoDateTime(it->second.Text)
                                  : std::nullopt) {
      // The parsed value counts days from the TDateTime zero, while the poll stores Julian days,
      // so the offset between the two is added. WriteEndDate converts the other way.
      f.EndDate = *t + JulianDayOfDateTimeZero;
    } else {
      call.Error(400, "截止时间须为 ISO 8601 日期时间（如 2026-12-31T18:00）或 null。");
      return false;
    }
  }
  if (bad) {
    call.Error(400, "投票的字段类型或取值不正确。");
    return false;
  }
  // This tests the merged title, so an update that sends none passes on the stored one, while a
  // title of blanks is refused. The trimming serves the test only; `f` keeps the title as sent.
  if (Trim(f.Title).empty()) {
    call.Error(400, "请输入投票标题");
    return false;
  }
  return true;
}

// Gives an update its starting values, so that fields missing from the request are saved again
// unchanged. A column added to TPollFields has to be copied here too, or an update that does not
// send it would save the default.
TPollFields FieldsOf(const TPoll& p) {
  TPollFields f;
  f.PollTypeID = p.PollTypeID;
  f.Title = p.Title;
  f.Content = p.Content;
  f.CanRepost = p.CanRepost;
  f.AllowVotes = p.AllowVotes;
  f.CanViewStats = p.CanViewStats;
  f.Active = p.Active;
  f.EndDate = p.EndDate;
  return f;
}

void ListPolls(TAdminCall& call) {
  const std::string search = Trim(call.Param("search"));
  const std::string filterName = call.Param("filter");
  // Any other filter name, or none, lists all polls rather than failing.
  const TPollFilter filter = filterName == "online"    ? TPollFilter::Online
                             : filterName == "offline" ? TPollFilter::Offline
                                                       : TPollFilter::All;
  // The order matters: the total gives the last page, that bounds the page asked for, and the page
  // gives the offset. With 45 polls and page=9, there are 3 pages, page 3 is shown and reading
  // starts at row 40. The count and the rows must use the same filter and search, or the pages
  // would not match the list.
  const int64_t total = CountPolls(Db(call), filter, search);
  const int64_t pages = LastPage(total, AdminPageSize);
  const int64_t page = PageNumber(call.Param("page"), pages);
  const int32_t home = call.Program.HomePollID();
  TJsonWriter json;
  json.BeginObject().Field("total", total).Field("page", page).Field("pages", pages);
  json.Field("pageSize", AdminPageSize).Field("home", int64_t{home}).Key("polls").BeginArray();
  for (const TPollRow& r :
       ReadPollRows(Db(call), filter, search, (page - 1) * AdminPageSize, AdminPageSize)) {
    json.BeginObject().Field("PollID", r.PollID).Field("Title", r.Title);
    json.Field("Active", r.Active).Field("PollTypeID", r.PollTypeID);
    json.Field("CanRepost", r.CanRepost).Field("CanViewStats", r.CanViewStats);
    json.Field("CreateDate", FormatIsoDateTime(JulianToDateTime(r.CreateDate)));
    WriteEndDate(json, r.EndDate);
    json.Field("Votes", PollVoteCount(Db(call), r.PollID)).EndObject();
  }
  call.Json(json.EndArray().EndObject());
}

void GetPoll(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  const TPoll& p = editor->Record();
  TJsonWriter json;
  json.BeginObject().Field("PollID", int64_t{p.PollID}).Field("Title", p.Title);
  json.Field("PollTypeID", int64_t{p.PollTypeID}).Field("CanRepost", int64_t{p.CanRepost});
  json.Field("AllowVotes", int64_t{p.AllowVotes}).Field("CanViewStats", int64_t{p.CanViewStats});
  json.Field("Active", int64_t{p.Active}).Field("Content", p.Content);
  WriteEndDate(json, p.EndDate);
  json.Field("IntroImage", SiteUrl(p.IntroImage));
  json.Field("Home", call.Program.HomePollID() == static_cast<int32_t>(p.PollID));
  json.Field("Rule", VotingRuleText({p.PollTypeID, p.CanRepost > 0, p.AllowVotes,
                                     call.Program.Config().GuestVoteInterval(),
                                     call.Program.Config().GuestVoteByAddress()}));
  json.Key("targets").BeginArray();
  // The gallery rows supply the name, photo and votes, but the note is taken from the stored
  // target, which costs one more read for each candidate.
  for (const TGalleryTarget& t : ReadPollTargets(Db(call), p.PollID, true)) {
    const TPollTarget stored = ReadTarget(Db(call), t.TargetID);
    json.BeginObject().Field("TargetID", t.TargetID).Field("Name", t.Name);
    json.Field("Note", stored.Note).Field("Photo", SiteUrl(t.Photo));
    json.Field("Votes", t.VoteCount).EndObject();
  }
  call.Json(json.EndArray().EndObject());
}

void CreatePoll(TAdminCall& call) {
  const auto body = call.JsonBody();
  if (!body) return;
  TPollFields fields;
  fields.Active = 0;  // on line once it has its targets
  if (!ReadPollFields(call, *body, fields)) return;
  // A new poll has no candidates yet, so a request to create it already on line is refused before
  // anything is saved. Without an Active field the 0 set above stands.
  if (fields.Active) return call.Error(409, "请创建投票对象");
  TPollEditor editor(Db(call), call.Program.WebFolder());
  editor.Init(false, 0);
  if (!editor.Save(fields)) return call.Error(500, "投票设置失败。");
  // The number is read from the record after Save, since the editor was started with 0 for a poll
  // that did not exist yet.
  const int64_t id = editor.Record().PollID;
  call.Audit("新建投票", "#" + std::to_string(id) + " " + Trim(fields.Title));
  call.Json(TJsonWriter().BeginObject().Field("PollID", id).EndObject(), 201);
}

void UpdatePollFields(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  const auto body = call.JsonBody();
  if (!body) return;
  // The request is laid over the stored values, so a body of {"Title": "x"} changes the title and
  // keeps the rest.
  TPollFields fields = FieldsOf(editor->Record());
  if (!ReadPollFields(call, *body, fields)) return;
  // The merged value is tested, not just the one sent, so editing a poll that is already on line
  // passes through this check as well.
  if (fields.Active && !MayGoOnline(call.Program, call.Id()))
    return call.Error(409, "请创建投票对象");
  if (!editor->Save(fields)) return call.Error(500, "投票设置失败。");
  // This comes after the save, so a save that fails leaves the home setting alone. A poll that is
  // off line may not stay the home poll; SetHome likewise accepts only one that is on line.
  if (!fields.Active) LeaveHome(call.Program, call.Id());
  call.Audit("修改投票", "#" + std::to_string(call.Id()) + " " + Trim(fields.Title));
  call.Json(TJsonWriter().BeginObject().Field("PollID", call.Id()).EndObject());
}

void DeletePollRoute(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  // Taking a poll off line is a separate step that must come first, so a single request cannot
  // remove a poll that people may be voting in.
  if (editor->Record().Active) return call.Error(409, "请先将投票下线，再删除。");
  // Copied before the deletion, because the audit entry is written once the poll is gone.
  const std::string title = editor->Record().Title;
  DeletePoll(Db(call), TAttachmentFolders(call.Program.WebFolder()), call.Id());
  // The home address must not lead to a poll that is gone.
  LeaveHome(call.Program, call.Id());
  call.Audit("删除投票", "#" + std::to_string(call.Id()) + " " + title);
  call.Json(TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

void CopyPollRoute(TAdminCall& call) {
  // The editor itself is not needed; opening it only makes sure that the poll exists and answers
  // 404 if it does not.
  if (!OpenPoll(call, call.Id())) return;
  const int64_t copy = CopyPoll(Db(call), TAttachmentFolders(call.Program.WebFolder()), call.Id());
  if (copy == 0) return call.Error(500, "复制投票失败。");
  call.Audit("复制投票", "#" + std::to_string(call.Id()) + " → #" + std::to_string(copy));
  call.Json(TJsonWriter().BeginObject().Field("PollID", copy).EndObject(), 201);
}

void SetOnline(TAdminCall& call) {
  if (!OpenPoll(call, call.Id())) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const auto online = FlagField(*body, "online", bad);
  // Both tests are needed: FlagField sets `bad` for a wrong value, but for an absent field it only
  // returns nothing.
  if (bad || !online) return call.Error(400, "请给出 online：true 或 false。");
  // Only Done goes on to the audit entry and the success reply; the other outcomes return their
  // error, so a switch that did not happen is not logged.
  switch (SetPollOnline(call.Program, call.Id(), *online)) {
    case TPollSwitch::NoTargets:
      return call.Error(409, "请创建投票对象");
    case TPollSwitch::Failed:
      return call.Error(500, "投票设置失败。");
    case TPollSwitch::Done:
      break;
  }
  call.Audit(*online ? "投票上线" : "投票下线", "#" + std::to_string(call.Id()));
  call.Json(TJsonWriter().BeginObject().Field("online", *online).EndObject());
}

void GetHome(TAdminCall& call) {
  const int32_t home = call.Program.HomePollID();
  call.Json(TJsonWriter().BeginObject().Field("PollID", int64_t{home}).EndObject());
}

void SetHome(TAdminCall& call) {
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const auto id = IntegerField(*body, "PollID", 0, INT32_MAX, bad);
  if (bad || !id) return call.Error(400, "请给出 PollID（0 为重置首页）。");
  // Tested before the two branches part, so that resetting the home poll and choosing one both
  // need the running service.
  if (!call.Program.Service()) return call.Error(409, "服务没有运行。");
  // 0 stands for no home poll, so it must be handled before the test for an on-line poll, which is
  // meant for real poll numbers.
  if (*id == 0) {
    call.Program.SetHomePoll(0);
    call.Audit("重置首页", "");
    return call.Json(TJsonWriter()
                         .BeginObject()
                         .Field("PollID", 0)
                         .Field("message", "首页重置成功。")
                         .EndObject());
  }
  if (!PollIsOnline(Db(call), *id)) return call.Error(409, "只有上线的投票可以设为首页。");
  call.Program.SetHomePoll(static_cast<int32_t>(*id));
  call.Audit("设为首页", "#" + std::to_string(*id));
  call.Json(TJsonWriter()
                .BeginObject()
                .Field("PollID", *id)
                .Field("message", "首页设置成功。")
                .EndObject());
}

void SetIntro(TAdminCall& call) {
  // The poll is looked up before the upload is taken, so an unknown number is answered with 404
  // and the file is not processed.
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  const auto upload = TAdminUpload::Take(call, true);
  if (!upload) return;
  editor->SetIntroImage(upload->File(), {});
  call.Audit("设置投票图片", "#" + std::to_string(call.Id()));
  call.Json(TJsonWriter()
                .BeginObject()
                .Field("IntroImage", SiteUrl(editor->Record().IntroImage))
                .EndObject());
}

void ClearIntro(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  editor->ClearIntroImage();
  call.Audit("清除投票图片", "#" + std::to_string(call.Id()));
  call.Json(TJsonWriter().BeginObject().Field("IntroImage", "").EndObject());
}

// The common end of PollMedia and TargetMedia. Nothing here checks `id`: each caller has first
// made sure that the poll or target exists. The HTML that InsertMedia returns goes back to the
// client in the reply.
void InsertMediaInto(TAdminCall& call, TAttachmentHost host, int64_t id) {
  const auto upload = TAdminUpload::Take(call, false);
  if (!upload) return;
  const std::string html = InsertMedia(Db(call), TAttachmentFolders(call.Program.WebFolder()), host,
                                       upload->Type().Kind, id, upload->File(), {});
  call.Audit(host == TAttachmentHost::Poll ? "插入投票说明的多媒体" : "插入投票对象说明的多媒体",
             "#" + std::to_string(id) + " " + upload->File().filename().string());
  call.Json(TJsonWriter().BeginObject().Field("html", html).EndObject(), 201);
}

void PollMedia(TAdminCall& call) {
  if (OpenPoll(call, call.Id())) InsertMediaInto(call, TAttachmentHost::Poll, call.Id());
}

// ReadTarget marks a missing target with TargetID 0. On false the 404 is already in the reply, so
// the caller must return without answering again.
bool TargetExists(TAdminCall& call, int64_t id) {
  if (ReadTarget(Db(call), id).TargetID != 0) return true;
  call.Error(404, kNoTarget);
  return false;
}

void TargetMedia(TAdminCall& call) {
  if (TargetExists(call, call.Id())) InsertMediaInto(call, TAttachmentHost::Target, call.Id());
}

void AddTarget(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  TPollTarget target;
  // An absent name becomes "" and is caught by the test for an empty name, while one of the wrong
  // type is caught by `bad` before it, so each case gets its own message. A note may be missing or
  // empty.
  target.Name = Trim(TextField(*body, "Name", bad).value_or(""));
  target.Note = Trim(TextField(*body, "Note", bad).value_or(""));
  if (bad) return call.Error(400, "投票对象的字段类型不正确。");
  if (target.Name.empty()) return call.Error(400, "请输入名称");
  if (!editor->AddTarget(target)) return call.Error(500, "新增投票对象失败。");
  // The editor puts the new candidate last in its list, so its number is read from there after
  // AddTarget has succeeded.
  const int64_t id = editor->Record().Targets.back().TargetID;
  call.Audit("新增投票对象",
             "#" + std::to_string(call.Id()) + " ← #" + std::to_string(id) + " " + target.Name);
  call.Json(TJsonWriter().BeginObject().Field("TargetID", id).EndObject(), 201);
}

void LinkStoredTarget(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const auto id = IntegerField(*body, "TargetID", 1, INT32_MAX, bad);
  if (bad || !id) return call.Error(400, "请给出 TargetID。");
  // Testing for the target first separates the two failures: an unknown target gets 404, and a
  // refusal by AddStoredTarget can then be reported as a candidate already in the poll.
  if (!TargetExists(call, *id)) return;
  TStoredTarget stored;
  stored.TargetID = *id;
  if (!editor->AddStoredTarget(stored)) return call.Error(409, "这个对象已在投票中。");
  call.Audit("选择已有投票对象", "#" + std::to_string(call.Id()) + " ← #" + std::to_string(*id));
  call.Json(TJsonWriter().BeginObject().Field("TargetID", *id).EndObject(), 201);
}

void RemoveTarget(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id(0));
  if (!editor) return;
  // The path holds two numbers, the poll first and the target second.
  const int64_t target = call.Id(1);
  // The target must belong to this poll, not merely exist, so a number from another poll gets 404.
  // The size test comes first because the cast would otherwise wrap a large number onto a
  // different target.
  if (target > INT32_MAX || !editor->FindTarget(static_cast<int32_t>(target)))
    return call.Error(404, kNoTarget);
  editor->DeleteTarget(static_cast<int32_t>(target));
  call.Audit("删除投票对象", "#" + std::to_string(call.Id(0)) + " → #" + std::to_string(target));
  call.Json(TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

void SearchStoredTargets(TAdminCall& call) {
  // A missing or unreadable `except` is passed on as 0.
  const int64_t except = ParseInteger(call.Param("except")).value_or(0);
  TJsonWriter json;
  json.BeginObject().Key("targets").BeginArray();
  for (const TStoredTarget& t : SearchTargets(Db(call), Trim(call.Param("search")), except, 100))
    json.BeginObject()
        .Field("TargetID", t.TargetID)
        .Field("Name", t.Name)
        .Field("Photo", SiteUrl(t.Photo))
        .Field("HomePollID", t.HomePollID)
        .Field("PollCount", t.PollCount)
        .EndObject();
  call.Json(json.EndArray().EndObject());
}

void GetTarget(TAdminCall& call) {
  const TPollTarget t = ReadTarget(Db(call), call.Id());
  // The record is tested directly instead of through TargetExists, which would read the same
  // target a second time.
  if (t.TargetID == 0) return call.Error(404, kNoTarget);
  call.Json(TJsonWriter()
                .BeginObject()
                .Field("TargetID", call.Id())
                .Field("Name", t.Name)
                .Field("Note", t.Note)
                .Field("Photo", SiteUrl(t.Photo))
                .EndObject());
}

// The target editor of a stored target, with the poll its photo is filed under.
std::optional<TTargetEditor> OpenTarget(TAdminCall& call) {
  if (!TargetExists(call, call.Id())) return std::nullopt;
  std::optional<TTargetEditor> editor(std::in_place, Db(call), call.Program.WebFolder());
  // The path names only the target, so the poll that the editor needs is looked up from it.
  const int64_t home = TargetHomePoll(Db(call), call.Id());
  editor->Init(true, true, static_cast<int32_t>(home), static_cast<int32_t>(call.Id()), TPoll{});
  return editor;
}

void UpdateTargetRoute(TAdminCall& call) {
  auto editor = OpenTarget(call);
  if (!editor) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  // Each field falls back to its stored value when absent. A wrong type falls back too, but `bad`
  // stops the request before Save. An empty name that was sent is refused, whereas an empty note
  // is accepted and clears the stored one.
  const std::string name = Trim(TextField(*body, "Name", bad).value_or(editor->Record().Name));
  const std::string note = TextField(*body, "Note", bad).value_or(editor->Record().Note);
  if (bad) return call.Error(400, "投票对象的字段类型不正确。");
  if (name.empty()) return call.Error(400, "请输入名称");
  if (!editor->Save(name, note)) return call.Error(500, "编辑投票对象失败。");
  call.Audit("编辑投票对象", "#" + std::to_string(call.Id()) + " " + name);
  call.Json(TJsonWriter().BeginObject().Field("TargetID", call.Id()).EndObject());
}

void SetPhoto(TAdminCall& call) {
  auto editor = OpenTarget(call);
  if (!editor) return;
  const auto upload = TAdminUpload::Take(call, true);
  if (!upload) return;
  editor->SetPhoto(upload->File(), {});
  call.Audit("设置投票对象图片", "#" + std::to_string(call.Id()));
  // The path is read from the record after SetPhoto, so the client receives the picture as it is
  // now stored.
  call.Json(
      TJsonWriter().BeginObject().Field("Photo", SiteUrl(editor->Record().Photo)).EndObject());
}

void ClearPhoto(TAdminCall& call) {
  auto editor = OpenTarget(call);
  if (!editor) return;
  editor->ClearPhoto();
  call.Audit("清除投票对象图片", "#" + std::to_string(call.Id()));
  call.Json(TJsonWriter().BeginObject().Field("Photo", "").EndObject());
}

void Results(TAdminCall& call) {
  TPoll poll;
  // The number is capped rather than cast directly, so one beyond 32 bits cannot wrap onto an
  // existing poll.
  Db(call).ReadPoll(static_cast<int32_t>(std::min<int64_t>(call.Id(), INT32_MAX)), stByVotes, poll);
  if (poll.PollID == 0) return call.Error(404, kNoPoll);
  // Brought to the Julian scale of EndDate, so that the two can be compared below.
  const double now = NowLocal() + JulianDayOfDateTimeZero;
  TJsonWriter json;
  json.BeginObject().Field("PollID", int64_t{poll.PollID}).Field("Title", poll.Title);
  json.Field("total", int64_t{poll.VoteCount})
      .Field("voters", PollVoterCount(Db(call), poll.PollID));
  // A poll counts as ended when it is off line, or once its end date is reached. EndDate 0 means
  // no end and must be left out, since any present time is later than 0.
  json.Field("ended", poll.Active == 0 || (poll.EndDate > 0 && now >= poll.EndDate));
  json.Key("targets").BeginArray();
  // Votes of 9, 7, 7 and 3 get ranks 1, 2, 2 and 4: after a tie the rank jumps to the position in
  // the list. This needs equal counts to stand next to each other, hence reading by votes.
  // Starting from -1, which no count equals, gives the first row its rank even with 0 votes.
  int64_t rank = 0, previous = -1;
  for (size_t i = 0; i < poll.VoteOrder.size(); ++i) {
    const TPollTarget& t = poll.Targets.at(static_cast<size_t>(poll.VoteOrder[i].Index));
    // Tied candidates share the rank of the first of them.
    if (t.VoteCount != previous) rank = static_cast<int64_t>(i) + 1;
    previous = t.VoteCount;
    char share[16];
    // The share is of all votes cast in the poll, not of its voters: 1 vote of 3 gives "33.3". A
    // poll without votes would divide by zero, so it shows "0.0". Each share is rounded on its
    // own, so they need not add up to 100.0.
    std::snprintf(share, sizeof share, "%.1f",
                  poll.VoteCount > 0 ? 100.0 * t.VoteCount / poll.VoteCount : 0.0);
    json.BeginObject()
        .Field("TargetID", int64_t{t.TargetID})
        .Field("Rank", rank)
        .Field("Name", t.Name)
        .Field("Photo", SiteUrl(ThumbnailOrPicture(call.Program.WebFolder(), t.Photo)))
        .Field("Votes", int64_t{t.VoteCount})
        .Field("Share", std::string(share))  // percent, one decimal
        .EndObject();
  }
  call.Json(json.EndArray().EndObject());
}

void Voters(TAdminCall& call) {
  if (!OpenPoll(call, call.Id(0))) return;
  constexpr int64_t kLimit = 1000;
  TJsonWriter json;
  json.BeginObject()
      .Field("total", TargetVoteCount(Db(call), call.Id(0), call.Id(1)))
      .Key("voters")
      .BeginArray();
  for (const TVoterRow& v : Db(call).ReadVoters(call.Id(0), call.Id(1), kLimit))
    json.BeginObject()
        .Field("UserID", v.UserID)
        .Field("UserName", v.UserName)
        .Field("Name", v.Name)
        .Field("IP", v.IP)
        .Field("CreateDate", FormatIsoDateTime(v.CreateDate))
        .EndObject();
  call.Json(json.EndArray().EndObject());
}

void ExportCsv(TAdminCall& call) {
  auto editor = OpenPoll(call, call.Id());
  if (!editor) return;
  // The whole table is built in memory and the reply is touched only after it succeeds, so a
  // failure halfway still gives a proper JSON error instead of part of a file.
  std::ostringstream csv;
  std::string error;
  if (!WritePollResultCsv(Db(call), static_cast<int32_t>(call.Id()), true, csv, error))
    return call.Error(500, error.empty() ? "导出失败。" : error);
  call.Reply.ContentType = "text/csv; charset=utf-8";
  call.Reply.TextAsIs = true;
  call.Reply.Text = csv.str();
  // The editor was opened for this title as well as for the 404: the download is named after the
  // poll.
  call.Reply.Headers.emplace_back("Content-Disposition",
                                  DownloadDisposition(editor->Record().Title, call.Id(), ".csv"));
}

}  // namespace

// The table is built once, on the first call, and then shared. Each # stands for a number that the
// handler reads with Id, counted from the left. The closing `true` marks the routes whose handlers
// take an upload through TAdminUpload.
const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::PollRoutes() {
  static const std::vector<TRoute> routes = {
      {"GET", "/api/polls", ListPolls},
      {"POST", "/api/polls", CreatePoll},
      {"GET", "/api/polls/#", GetPoll},
      {"PUT", "/api/polls/#", UpdatePollFields},
      {"DELETE", "/api/polls/#", DeletePollRoute},
      {"POST", "/api/polls/#/copy", CopyPollRoute},
      {"PUT", "/api/polls/#/online", SetOnline},
      {"GET", "/api/home", GetHome},
      {"PUT", "/api/home", SetHome},
      {"PUT", "/api/polls/#/intro", SetIntro, true},
      {"DELETE", "/api/polls/#/intro", ClearIntro},
      {"POST", "/api/polls/#/media", PollMedia, true},
      {"POST", "/api/polls/#/targets", AddTarget},
      {"POST", "/api/polls/#/stored-targets", LinkStoredTarget},
      {"DELETE", "/api/polls/#/targets/#", RemoveTarget},
      {"GET", "/api/polls/#/targets/#/voters", Voters},
      {"GET", "/api/polls/#/results", Results},
      {"GET", "/api/polls/#/export.csv", ExportCsv},
      {"GET", "/api/targets", SearchStoredTargets},
      {"GET", "/api/targets/#", GetTarget},
      {"PUT", "/api/targets/#", UpdateTargetRoute},
      {"PUT", "/api/targets/#/photo", SetPhoto, true},
      {"DELETE", "/api/targets/#/photo", ClearPhoto},
      {"POST", "/api/targets/#/media", TargetMedia, true},
  };
  return routes;
}

}  // namespace quorin
