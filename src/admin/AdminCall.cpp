/*
 * Reads a request and writes the reply for the administration's API handlers. JSON answers and
 * errors alike end in Json, which replaces the reply's status, type and text. JsonBody has already
 * set an error when it returns nothing, so its caller only has to return. The field readers set
 * `bad` but do not clear it, so a handler can start it at false, read several fields and test it
 * once.
 */
#include "AdminCall.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "program/Program.h"
#include "program/editing/QrCode.h"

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

// Only the start of the type is compared, so "application/json; charset=utf-8" passes, in any
// letter case.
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

// The inner max keeps the upper bound at 1 or more, as clamp needs. With lastPage 3, "9" gives 3
// and "-2" gives 1.
int64_t PageNumber(std::string_view text, int64_t lastPage) {
  return std::clamp<int64_t>(ParseInteger(text).value_or(1), 1, std::max<int64_t>(lastPage, 1));
}

// 41 rows at 20 a page give 2 + 1 = 3. Adding the remainder's page after dividing avoids the
// overflow that total + pageSize - 1 could cause.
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
  // 2.0 passes and 2.5 does not. The range is tested before the cast below, which is undefined for
  // a double that int64_t cannot hold.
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

std::string DownloadDisposition(const std::string& title, int64_t pollId,
                                std::string_view extension, std::string_view kind) {
  const std::string name = PollFileName(title, pollId) + std::string(extension);
  static const char* const kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : name) {
    // A negative char would be invalid for isalnum and would index outside kHex. Byte 0xE5 gives
    // "%E5".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 15];
    }
  }
  return std::string(kind) + "; filename=\"Poll_" + std::to_string(pollId) +
         std::string(extension) + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace quorin
