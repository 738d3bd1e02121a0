#include "AdminCall.h"

#include <algorithm>
#include <cmath>

#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "program/Program.h"

namespace quorin {

std::string TAdminCall::Param(const std::string& name) const {
  return Request.Params.Value(name).value_or("");
}

const std::string& TAdminCall::Body() const {
  static const std::string none;
  return Request.Raw ? Request.Raw->Body : none;
}

void TAdminCall::Json(const std::string& json, int status) {
  Reply.Status = status;
  Reply.ContentType = "application/json; charset=utf-8";
  Reply.TextAsIs = true;
  Reply.Text = json;
}

void TAdminCall::Error(int status, const std::string& message) {
  Json(TJsonWriter().BeginObject().Field("error", message).EndObject(), status);
}

const TBodyFile* TAdminCall::BodyFile() const {
  return Request.Raw ? Request.Raw->BodyFile.get() : nullptr;
}

std::optional<TJsonObject> TAdminCall::JsonBody() {
  const std::string type = Request.Raw ? AsciiLower(Request.Raw->ContentType) : "";
  if (type.rfind("application/json", 0) != 0) {
    Error(415, "请求内容须为 JSON（Content-Type: application/json）。");
    return std::nullopt;
  }
  TJsonObject object;
  if (std::string error; !ParseJsonObject(Body(), object, error)) {
    Error(400, "请求内容不是有效的 JSON 对象。");
    return std::nullopt;
  }
  return object;
}

void TAdminCall::Audit(const std::string& action, const std::string& detail) {
  AppendAudit(*Program.Votes(), Admin, Request.ClientAddress, action, detail);
}

int64_t PageNumber(std::string_view text, int64_t lastPage) {
  return std::clamp<int64_t>(ParseInteger(text).value_or(1), 1, std::max<int64_t>(lastPage, 1));
}

int64_t LastPage(int64_t total, int64_t pageSize) {
  return std::clamp<int64_t>(total / pageSize + (total % pageSize > 0), 1, MaxPageFor(pageSize));
}

std::optional<std::string> TextField(const TJsonObject& o, const char* name, bool& bad) {
  const auto it = o.find(name);
  if (it == o.end()) return std::nullopt;
  if (it->second.Kind != TJsonScalar::TKind::String) {
    bad = true;
    return std::nullopt;
  }
  return it->second.Text;
}

std::optional<int64_t> IntegerField(const TJsonObject& o, const char* name, int64_t min,
                                    int64_t max, bool& bad) {
  const auto it = o.find(name);
  if (it == o.end()) return std::nullopt;
  const double n = it->second.Number;
  if (it->second.Kind != TJsonScalar::TKind::Number || n != std::floor(n) ||
      n < static_cast<double>(min) || n > static_cast<double>(max)) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<int64_t>(n);
}

std::optional<bool> FlagField(const TJsonObject& o, const char* name, bool& bad) {
  const auto it = o.find(name);
  if (it == o.end()) return std::nullopt;
  if (it->second.Kind == TJsonScalar::TKind::Bool) return it->second.Bool;
  if (it->second.Kind == TJsonScalar::TKind::Number &&
      (it->second.Number == 0 || it->second.Number == 1))
    return it->second.Number == 1;
  bad = true;
  return std::nullopt;
}

}  // namespace quorin
