// THttpServerAdmin, continued: the API for visitor accounts (AccountCommands.h):
// the list, disabling, a new password, removal.
#include "AdminCall.h"
#include "AdminSite.h"
#include "core/Text.h"
#include "data/AccountRules.h"
#include "data/UserAccounts.h"
#include "program/Program.h"
#include "program/editing/AccountCommands.h"

namespace quorin {

namespace {

// Sends one page of accounts, filtered by the trimmed search text. No total is counted, so the
// page is bounded by MaxPageFor and not by a last page, as the audit log does it.
void ListUsers(TAdminCall& call) {
  const int64_t page = PageNumber(call.Param("page"), MaxPageFor(AdminPageSize));
  // One row more than a page says whether another page follows.
  const auto table = ReadAccounts(*call.Program.Votes(), Trim(call.Param("search")),
                                  (page - 1) * AdminPageSize, AdminPageSize + 1);
  TJsonWriter json;
  json.BeginObject().Field("page", page).Key("users").BeginArray();
  int64_t rows = 0;
  // Stops after a full page even if the extra row is there, and leaves that row unread. Columns
  // are read by position, so their order must match the query behind ReadAccounts.
  for (; !table->Eof() && rows < AdminPageSize; table->Next(), ++rows)
    json.BeginObject()
        .Field("UserID", table->FieldAsInteger(0))
        .Field("UserName", table->FieldAsString(1))
        .Field("Name", table->FieldAsString(2))
        .Field("Unit", table->FieldAsString(3))
        .Field("EMail", table->FieldAsString(4))
        .Field("Phone", table->FieldAsString(5))
        .Field("CreateDate", FormatIsoDateTime(JulianToDateTime(table->FieldAsDouble(6))))
        .Field("Disabled", table->FieldAsInteger(7) != 0)
        .Field("Votes", table->FieldAsInteger(8))
        .EndObject();
  // The table is at its end unless the extra row is still waiting: exactly one full page gives
  // false, one row more gives true.
  json.EndArray().Field("more", !table->Eof());
  call.Json(json.EndObject());
}

// The account's user name; "" (404 answered) when there is none.
std::string AccountName(TAdminCall& call) {
  // Looks the account up before any change, so an unknown id ends in 404 whatever the body holds.
  // The handlers below stop on "" because the reply is then set.
  const auto account = ReadAccount(*call.Program.Votes(), call.Id());
  if (!account) call.Error(404, "没有这个用户。");
  return account ? account->UserName : "";
}

void SetDisabled(TAdminCall& call) {
  const std::string name = AccountName(call);
  if (name.empty()) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const auto disabled = FlagField(*body, "disabled", bad);
  // A missing flag is refused like a wrong one. Taking it as false would enable an account nobody
  // asked to enable.
  if (bad || !disabled) return call.Error(400, "请给出 disabled：true 或 false。");
  if (!SetUserDisabled(call.Program, call.Id(), *disabled)) return call.Error(500, "操作失败。");
  // Written only after the change succeeded. The entry carries both id and name, so it can still
  // be read once the account is gone.
  call.Audit(*disabled ? "禁用用户" : "启用用户", "#" + std::to_string(call.Id()) + " " + name);
  call.Json(TJsonWriter().BeginObject().Field("disabled", *disabled).EndObject());
}

void SetPassword(TAdminCall& call) {
  const std::string name = AccountName(call);
  if (name.empty()) return;
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  // A missing password becomes an empty text and is left to SetUserPassword to judge.
  std::string password = TextField(*body, "password", bad).value_or("");
  // A field of the wrong type never reaches SetUserPassword. It is given the same result as an
  // illegal password, so both end in one 400 reply.
  const TPasswordChange done =
      bad ? TPasswordChange::Illegal : SetUserPassword(call.Program, call.Id(), password);
  std::fill(password.begin(), password.end(), '\0');
  if (done == TPasswordChange::Illegal)
    return call.Error(400, "密码须为1至64个字母、数字或符号，不含空格。");
  if (done == TPasswordChange::Failed) return call.Error(500, "密码设置失败。");
  call.Audit("设置用户密码", "#" + std::to_string(call.Id()) + " " + name);
  call.Json(TJsonWriter().BeginObject().Field("message", "密码设置成功。").EndObject());
}

// The name is fetched before the deletion because the audit entry needs it afterwards, when the
// account can no longer be read.
void RemoveUser(TAdminCall& call) {
  const std::string name = AccountName(call);
  if (name.empty()) return;
  if (!DeleteUser(call.Program, call.Id())) return call.Error(500, "删除用户失败。");
  call.Audit("删除用户", "#" + std::to_string(call.Id()) + " " + name);
  call.Json(TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

}  // namespace

// The # in a path is the place of the account's number, which the handlers get from call.Id().
const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::UserRoutes() {
  static const std::vector<TRoute> routes = {
      {"GET", "/api/users", ListUsers},
      {"PUT", "/api/users/#/disabled", SetDisabled},
      {"PUT", "/api/users/#/password", SetPassword},
      {"DELETE", "/api/users/#", RemoveUser},
  };
  return routes;
}

}  // namespace quorin
