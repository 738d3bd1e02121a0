// THttpServerAdmin, continued: building a poll's list of candidates the
// quick way: a candidate from a photo in one request (named after its file,
// renamed later in place), the list put in the organiser's order, and the
// voting rule a poll's settings give, in words.
#include <algorithm>
#include <filesystem>

#include "AdminCall.h"
#include "AdminSite.h"
#include "AdminUpload.h"
#include "core/Text.h"
#include "data/PollEdits.h"
#include "program/Program.h"
#include "program/editing/PollEditor.h"
#include "program/editing/VotingRule.h"

namespace quorin {

namespace {

// A photo's file name as a candidate's name: "张三.jpg" gives "张三".
std::string NameOfFile(const std::string& fileName) {
  std::string name = Trim(std::filesystem::path(SafeFileName(fileName)).stem().string());
  return name.empty() || name == "upload" ? "未命名" : name;
}

void AddPhotoTarget(TAdminCall& call) {
  TPollEditor poll(*call.Program.Votes(), call.Program.WebFolder());
  if (call.Id() <= INT32_MAX) poll.Init(true, static_cast<int32_t>(call.Id()));
  if (call.Id() > INT32_MAX || poll.Record().PollID == 0) return call.Error(404, "没有这个投票。");
  const auto upload = TAdminUpload::Take(call, true);
  if (!upload) return;
  TPollTarget target;
  target.Name = NameOfFile(call.Param("name"));
  if (!poll.AddTarget(target)) return call.Error(500, "新增投票对象失败。");
  const int32_t id = poll.Record().Targets.back().TargetID;
  TTargetEditor editor(*call.Program.Votes(), call.Program.WebFolder());
  editor.Init(true, true, static_cast<int32_t>(call.Id()), id, TPoll{});
  editor.SetPhoto(upload->File(), {});
  call.Audit("新增投票对象",
             "#" + std::to_string(call.Id()) + " ← #" + std::to_string(id) + " " + target.Name);
  call.Json(
      TJsonWriter()
          .BeginObject()
          .Field("TargetID", int64_t{id})
          .Field("Name", target.Name)
          .Field("Photo", editor.Record().Photo.empty() ? "" : "/site/" + editor.Record().Photo)
          .EndObject(),
      201);
}

// {"order": "5,3,9"}: the poll's targets, each once, in the new order.
void ArrangeTargetsRoute(TAdminCall& call) {
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const std::string text = TextField(*body, "order", bad).value_or("");
  std::vector<int64_t> order;
  for (size_t at = 0; at <= text.size() && !bad;) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const auto id = ParseInteger(Trim(text.substr(at, comma - at)));
    if (!id || *id <= 0) bad = true;
    if (id) order.push_back(*id);
    at = comma + 1;
  }
  if (bad || order.empty()) return call.Error(400, "请给出 order：投票对象的序号，以逗号分隔。");
  if (!ArrangeTargets(*call.Program.Votes(), call.Id(), order))
    return call.Error(409, "顺序须含这个投票的每个投票对象各一次。");
  call.Audit("排列投票对象", "#" + std::to_string(call.Id()) + " " + text);
  call.Json(TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

// The rule of a poll with the settings in the query, for the editor to show
// as they change.
void RuleRoute(TAdminCall& call) {
  const TConfig& config = call.Program.Config();
  TVotingRuleInput rule;
  rule.PollTypeID = ParseInteger(call.Param("PollTypeID")).value_or(0) == 1 ? 1 : 0;
  rule.CanRepost = call.Param("CanRepost") == "1" || call.Param("CanRepost") == "true";
  rule.AllowVotes = std::max<int64_t>(1, ParseInteger(call.Param("AllowVotes")).value_or(1));
  rule.GuestVoteInterval = config.GuestVoteInterval();
  rule.GuestVoteByAddress = config.GuestVoteByAddress();
  call.Json(TJsonWriter().BeginObject().Field("rule", VotingRuleText(rule)).EndObject());
}

}  // namespace

const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::CandidateRoutes() {
  static const std::vector<TRoute> routes = {
      {"POST", "/api/polls/#/photo-targets", AddPhotoTarget, true},
      {"PUT", "/api/polls/#/order", ArrangeTargetsRoute},
      {"GET", "/api/rule", RuleRoute},
  };
  return routes;
}

}  // namespace quorin
