// THttpServerAdmin, continued: what looks bought in a poll
// ("/api/polls/{id}/suspicious", BallotSignals.h), and voiding ballots on
// the record and restoring them ("/api/polls/{id}/void", ".../restore"):
// the rule picks the poll's vote rows, the reply counts those moved, and
// the audit log names the administrator, the rule, the reason and the count.
#include <cmath>
#include <cstdio>

#include "AdminCall.h"
#include "AdminSite.h"
#include "core/DateTime.h"
#include "data/PollList.h"
#include "data/VoidedVotes.h"
#include "program/Program.h"
#include "program/editing/BallotSignals.h"
#include "program/editing/VoteVoiding.h"

namespace quorin {

namespace {

// Whether `poll` names a poll of the vote database.
bool IsPoll(TAdminCall& call, int64_t poll) {
  return poll > 0 && poll <= INT32_MAX && PollExists(*call.Program.Votes(), poll);
}

// A share 0..1 as "43.5" (percent, one decimal).
std::string FormatShare(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", share * 100);
  return text;
}

// The whole numbers of a list field; false when one is not.
template <typename T>
bool WholeNumbers(const TJsonObject& body, const char* name, std::vector<T>& out) {
  const auto it = body.find(name);
  if (it == body.end()) return true;
  if (it->second.Kind != TJsonScalar::TKind::Numbers) return false;
  for (const double n : it->second.Numbers) {
    if (n != std::floor(n) || n < 1 || n > 9e15) return false;
    out.push_back(static_cast<T>(n));
  }
  return true;
}

// A time field ("2026-12-18T05:00[:00]"), as a Julian day number.
bool TimeField(const TJsonObject& body, const char* name, std::optional<double>& out) {
  bool bad = false;
  const auto text = TextField(body, name, bad);
  if (bad) return false;
  if (!text) return true;
  const auto t = ParseIsoDateTime(*text);
  if (!t) return false;
  out = *t + JulianDayOfDateTimeZero;
  return true;
}

void Move(TAdminCall& call, bool restore) {
  const auto body = call.JsonBody();
  if (!body) return;
  TVoidRule rule;
  bool bad = false;
  const auto reason = TextField(*body, "reason", bad);
  const auto addresses = TextField(*body, "addresses", bad);
  if (bad || !WholeNumbers(*body, "ballots", rule.Ballots) ||
      !WholeNumbers(*body, "targets", rule.Targets) || !TimeField(*body, "from", rule.From) ||
      !TimeField(*body, "to", rule.To))
    return call.Error(400, "参数的类型或取值不正确。");
  rule.Addresses = addresses.value_or("");
  const int64_t poll = call.Id();
  if (!IsPoll(call, poll)) return call.Error(404, "投票不存在。");
  const TVoidOutcome done = VoidBallots(*call.Program.Votes(), static_cast<int32_t>(poll), rule,
                                        restore, call.Admin, reason.value_or(""));
  if (done.Count < 0) return call.Error(done.Failed ? 500 : 400, done.Error);
  call.Audit(restore ? "恢复选票" : "作废选票", "#" + std::to_string(poll) + " " + rule.Text() +
                                                    " 原因：" + *reason + " 共 " +
                                                    std::to_string(done.Count) + " 票");
  call.Json(TJsonWriter().BeginObject().Field("count", done.Count).EndObject());
}

std::string Iso(double julian) {
  return FormatIsoDateTime(JulianToDateTime(julian));
}

void WriteGroup(TJsonWriter& json, const TSuspiciousGroup& g) {
  json.BeginObject().Field("rule", g.Rule).Field("why", g.Why).Field("count", int64_t{g.Ballots});
  // The body of a void request that picks the group's ballots.
  json.Key("void").BeginObject();
  if (g.Rule == "burst") {
    json.Field("from", Iso(g.From)).Field("to", Iso(g.To - 1.0 / 86400));
  } else {
    json.Field("addresses", g.Addresses).Key("targets").BeginArray().Value(int64_t{g.TargetID});
    json.EndArray();
  }
  json.EndObject().EndObject();
}

// A target's (or the poll's) ballots and the shares of its signals; ends
// the object.
void WriteSignalShares(TJsonWriter& json, const TTargetShares& t) {
  json.Field("ballots", int64_t{t.Ballots})
      .Field("commonAgentShare", FormatShare(t.CommonAgentShare))
      .Field("quickShare", FormatShare(t.QuickShare))
      .Field("pagelessShare", FormatShare(t.PagelessShare))
      .EndObject();
}

void Suspicious(TAdminCall& call) {
  const int64_t poll = call.Id();
  std::vector<TVoteRow> rows;
  if (!IsPoll(call, poll)) return call.Error(404, "投票不存在。");
  if (!ReadPollVotes(*call.Program.Votes(), static_cast<int32_t>(poll), false, rows))
    return call.Error(500, "读取选票失败。");
  const TBallotSignals s = ReadSignals(rows);
  TJsonWriter json;
  json.BeginObject().Field("first", s.FirstMinute > 0 ? Iso(s.FirstMinute) : std::string());
  json.Field("voided", ReadVoidSummary(*call.Program.Votes(), static_cast<int32_t>(poll)).Voided);
  json.Key("series").BeginArray();
  for (const TMinuteSeries& series : s.Series) {
    json.BeginObject().Field("TargetID", int64_t{series.TargetID}).Key("perMinute").BeginArray();
    for (const int n : series.PerMinute) json.Value(int64_t{n});
    json.EndArray().EndObject();
  }
  json.EndArray().Key("bursts").BeginArray();
  for (const int m : s.BurstMinutes) json.Value(int64_t{m});
  json.EndArray().Key("targets").BeginArray();
  for (const TTargetShares& t : s.Targets) {
    json.BeginObject()
        .Field("TargetID", int64_t{t.TargetID})
        .Field("topAddress", t.TopAddress)
        .Field("topAddressShare", FormatShare(t.TopAddressShare))
        .Field("topRange", t.TopRange)
        .Field("topRangeShare", FormatShare(t.TopRangeShare));
    WriteSignalShares(json, t);
  }
  json.EndArray().Key("poll").BeginObject();
  WriteSignalShares(json, s.Poll);
  json.Key("groups").BeginArray();
  for (const TSuspiciousGroup& g : s.Groups) WriteGroup(json, g);
  json.EndArray().EndObject();
  call.Json(json);
}

void VoidRoute(TAdminCall& call) {
  Move(call, false);
}

void RestoreRoute(TAdminCall& call) {
  Move(call, true);
}

}  // namespace

const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::VoidRoutes() {
  static const std::vector<TRoute> routes = {
      {"GET", "/api/polls/#/suspicious", Suspicious},
      {"POST", "/api/polls/#/void", VoidRoute},
      {"POST", "/api/polls/#/restore", RestoreRoute},
  };
  return routes;
}

}  // namespace quorin
