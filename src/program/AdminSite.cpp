/*
 * Answers the requests to the administration: /api/ paths go to the JSON API, /site/ paths to the
 * public site's files and all others to the pages built into the program. An API request passes
 * the cross-site check, the login and session paths, the session check and the CSRF check, in that
 * order, before the route tables are searched. Login stores the administrator's name and a CSRF
 * token in a new session; AdminSession turns the cookie back into that session for the later
 * requests. Route handlers run under one mutex, while login, logout and the session query run
 * outside it.
 */
#include "AdminSite.h"

#include <openssl/crypto.h>

#include <string_view>

#include "AdminCall.h"
#include "Program.h"
#include "core/Embedded.h"
#include "core/Log.h"
#include "core/PasswordHash.h"
#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "web/WebService.h"

namespace quorin {

const std::vector<TEmbeddedFile>& AdminPageFiles();  // generated at build time

namespace {

// Everything starts at 'none' and is opened again for the same origin only, with data: URLs for
// pictures besides. Inline scripts and styles stay blocked, so the pages must load theirs as
// files.
constexpr const char* kContentSecurity =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self'; connect-src 'self'; form-action 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

void JsonReply(TReply& reply, int status, const TJsonWriter& json) {
  reply.Status = status;
  reply.ContentType = "application/json; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = json.Text();
}

void ErrorReply(TReply& reply, int status, const std::string& message) {
  JsonReply(reply, status, TJsonWriter().BeginObject().Field("error", message).EndObject());
}

// Empty parts are dropped, so "/polls//7/" gives "polls" and "7", and doubled or trailing slashes
// make no difference to a route. The views point into `path`, which must outlive them.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Whether `path` fits `pattern` ("#": a number from 1 up); the numbers in `ids`.
bool Matches(std::string_view pattern, std::string_view path, std::vector<int64_t>& ids) {
  const auto want = Segments(pattern), have = Segments(path);
  if (want.size() != have.size()) return false;
  // A match that fails further on may leave numbers in `ids`, so it counts only when the result is
  // true. The next call clears it.
  ids.clear();
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "#") {
      if (want[i] != have[i]) return false;
      continue;
    }
    const auto n = ParseInteger(have[i]);
    // One spelling for each number: "7" fits, while "+7", "007", "0" and "-7" do not, nor does a
    // text of more than 12 characters. Reading [0] is in bounds because Segments returns no empty
    // parts.
    if (!n || *n < 1 || have[i].size() > 12 || have[i][0] == '+' || have[i][0] == '0') return false;
    ids.push_back(*n);
  }
  return true;
}

// A name with none of these three endings is sent as HTML, so another kind of built-in file needs
// a line of its own here.
const char* PageType(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "text/html; charset=utf-8";
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. It reads a.size() bytes of
// both, so the sizes are compared first. An empty `a` never matches, not even an empty `b`.
bool SameToken(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

THttpServerAdmin::THttpServerAdmin(TProgram& program) : program_(program) {
  AcceptPutAndDelete();
  // Widened before multiplying, so the product is not computed in int: 30 minutes become 1800000
  // milliseconds.
  sessions_.SetTimeout(int64_t{program.Config().AdminIdleMinutes()} * 60000);
  sessions_.SetLimits(20, 1000);
}

THttpServerAdmin::~THttpServerAdmin() {
  // Stopped here because the sessions, guards and mutex that requests use are destroyed before the
  // base class's destructor runs.
  StopServer();
}

void THttpServerAdmin::ServerException(const std::string& message) {
  Log("Administration: " + message);
}

void THttpServerAdmin::CommandGet(TRequest& request, TReply& reply) {
  // Assigned before routing, so refusals and errors carry these headers too. Code further down
  // must append to the list, as Login does for its cookie; assigning it again would drop them.
  reply.Headers = {{"Content-Security-Policy", kContentSecurity},
                   {"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cross-Origin-Opener-Policy", "same-origin"}};
  const std::string& path = request.Path;
  if (path.rfind("/api/", 0) == 0) return Api(request, reply);
  if (path.rfind("/site/", 0) == 0) return SiteFile(request, reply);
  Page(request, reply);
}

void THttpServerAdmin::Page(TRequest& request, TReply& reply) {
  // The name is only compared with those in the built-in table and never opened on disk. No
  // session is asked for, since the pages must load before anyone can log in.
  const std::string name = request.Path == "/" ? "index.html" : request.Path.substr(1);
  for (const TEmbeddedFile& file : AdminPageFiles())
    if (file.FileName == name) {
      reply.ContentType = PageType(name);
      reply.TextAsIs = true;
      reply.Text = std::string(file.Content);
      return;
    }
  reply.Status = 404;
  reply.ContentType = "text/plain; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = "未找到文件";
}

// The site's files (photos, intro pictures, attachments) for the pages'
// previews, as the public site resolves them; for administrators only.
void THttpServerAdmin::SiteFile(TRequest& request, TReply& reply) {
  TWebService* service = program_.Service();
  // substr(6) cuts off "/site/", so "/site/Photo/A.JPG" is looked up as "photo/a.jpg". No service,
  // no session and no such file all end as an empty path, and so in the same 404.
  const auto file = service && AdminSession(request)
                        ? service->ResolveFile(AsciiLower(request.Path.substr(6)))
                        : std::filesystem::path();
  if (file.empty()) return ErrorReply(reply, 404, "未找到文件");
  reply.File = file;
  reply.ContentDisposition = "inline";
}

std::shared_ptr<TSession> THttpServerAdmin::AdminSession(const TRequest& request) {
  // Runs before the lookup, so that a session past its idle time is dropped rather than found.
  sessions_.Expire();
  const std::string id = CookieValue(request.Cookies, CookieName);
  if (id.empty()) return nullptr;
  auto session = sessions_.Find(id, request.ClientAddress);
  // A session counts only with "Admin" set, which Login does after the password was right.
  return session && !session->Value("Admin").empty() ? session : nullptr;
}

void THttpServerAdmin::Api(TRequest& request, TReply& reply) {
  // Stands before the login path, which has no session yet and so no CSRF token to compare.
  if (request.CrossSite) return ErrorReply(reply, 403, "拒绝来自其他网站的请求。");
  if (request.Path == "/api/login") {
    if (request.Method != "POST") return ErrorReply(reply, 405, "不支持这个请求方法。");
    return Login(request, reply);
  }
  if (request.Path == "/api/session" && request.Method == "GET") return SessionInfo(request, reply);
  const auto session = AdminSession(request);
  if (!session) return ErrorReply(reply, 401, "请先登录。");
  const bool reads = request.Method == "GET" || request.Method == "HEAD";
  // A request without Raw compares as an empty token, which SameToken refuses.
  if (!reads && !SameToken(request.Raw ? request.Raw->CsrfToken : "", session->Value("Csrf")))
    return ErrorReply(reply, 403, "缺少或错误的 CSRF 令牌，请重新登录。");
  if (request.Path == "/api/logout" && request.Method == "POST") return Logout(request, reply);
  std::vector<int64_t> ids;
  // Set when a pattern fits but the method does not. The search goes on, since a later route may
  // have the same path with another method; at the end this decides between 405 and 404.
  bool pathKnown = false;
  for (const auto* routes : {&PollRoutes(), &OtherRoutes()})
    for (const TRoute& route : *routes) {
      if (!Matches(route.Pattern, request.Path, ids)) continue;
      pathKnown = true;
      const std::string method = request.Method == "HEAD" ? "GET" : request.Method;
      if (method != route.Method) continue;
      TAdminCall call{program_, request, reply, ids, session->Value("Admin")};
      // Taken once a route is found, so refused requests and unknown paths never wait for a
      // running handler. It is held until the reply is filled, errors included.
      std::lock_guard lock(work_);
      try {
        route.Handler(call);
      } catch (const std::exception& e) {
        Log(std::string("Administration: ") + e.what());
        // Overwrites the status and text that the handler may have set before it threw.
        ErrorReply(reply, 500, std::string("操作失败：") + e.what());
      }
      return;
    }
  if (pathKnown) return ErrorReply(reply, 405, "不支持这个请求方法。");
  ErrorReply(reply, 404, "没有这个接口。");
}

void THttpServerAdmin::Login(TRequest& request, TReply& reply) {
  // The name stays empty until the password has been checked; it is filled in before Audit below.
  TAdminCall call{program_, request, reply, {}, ""};
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const std::string name = Trim(TextField(*body, "name", bad).value_or(""));
  std::string password = TextField(*body, "password", bad).value_or("");
  // Comes before the guards, so an incomplete form costs no attempt.
  if (bad || name.empty() || password.empty())
    return ErrorReply(reply, 400, "请输入用户名和密码。");
  const std::string& address = request.ClientAddress;
  // Lower case makes "Admin" and "ADMIN" share one count; the line break keeps the name apart from
  // the address.
  const std::string nameKey = AsciiLower(name) + "\n" + address;
  const auto now = TAttemptGuard::TClock::now();
  // Both guards take the attempt before the password is checked, and a good login gives it back
  // below.
  if (!nameGuard_.Take(nameKey, now))
    return ErrorReply(reply, 429, "登录失败次数过多，请稍后再试。");
  if (!addressGuard_.Take(address, now)) {
    // The address was refused and no password tried, so the name must not pay for it.
    nameGuard_.Refund(nameKey);
    return ErrorReply(reply, 429, "登录失败次数过多，请稍后再试。");
  }
  const auto admin = FindAdmin(*program_.Votes(), name);
  if (!admin) TPasswordHash::VerifyNothing(password);  // as slow as a wrong password
  const bool ok = admin && TPasswordHash::Verify(admin->second, password);
  std::fill(password.begin(), password.end(), '\0');
  // An unknown name and a wrong password get the same reply. Neither guard is refunded, so the
  // attempt stays counted.
  if (!ok) {
    Log("Administration: failed login as \"" + name + "\" from " + address);
    return ErrorReply(reply, 401, "用户名或密码错误。");
  }
  nameGuard_.Succeeded(nameKey);
  addressGuard_.Refund(address);
  // The browser's earlier session ends and the login gets a new id, so an id from before the login
  // never becomes a logged-in one.
  if (const std::string old = CookieValue(request.Cookies, CookieName); !old.empty())
    sessions_.Discard(old);
  const auto session = sessions_.Create(address);
  if (!session) return ErrorReply(reply, 503, "无法建立会话。");
  const std::string csrf = NewRandomId();
  // The name comes from the account found, not from what was typed.
  session->SetValue("Admin", admin->first);
  session->SetValue("Csrf", csrf);
  // There is no Max-Age, so the browser keeps the cookie for its own session only. Secure is added
  // only over HTTPS, because a browser would not send such a cookie back over plain HTTP.
  reply.Headers.emplace_back("Set-Cookie", std::string(CookieName) + "=" + session->Id() +
                                               "; Path=/; HttpOnly; SameSite=Strict" +
                                               (request.Secure ? "; Secure" : ""));
  call.Admin = admin->first;
  call.Audit("登录", "");
  JsonReply(
      reply, 200,
      TJsonWriter().BeginObject().Field("csrf", csrf).Field("name", admin->first).EndObject());
}

void THttpServerAdmin::Logout(TRequest& request, TReply& reply) {
  // Api has just found this session, but it can have ended since, so null is allowed for here.
  const auto session = AdminSession(request);
  TAdminCall call{program_, request, reply, {}, session ? session->Value("Admin") : ""};
  // `call` already holds the name, which the audit entry needs after the session is gone.
  if (session) sessions_.Discard(session->Id());
  call.Audit("退出", "");
  reply.Headers.emplace_back(
      "Set-Cookie", std::string(CookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  JsonReply(reply, 200, TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

// Who is logged in, with the session's token (the page reloaded); {} for
// nobody. Not a 401, so that a page opening without a session logs no error.
void THttpServerAdmin::SessionInfo(TRequest& request, TReply& reply) {
  const auto session = AdminSession(request);
  if (!session) return JsonReply(reply, 200, TJsonWriter().BeginObject().EndObject());
  JsonReply(reply, 200,
            TJsonWriter()
                .BeginObject()
                .Field("name", session->Value("Admin"))
                .Field("csrf", session->Value("Csrf"))
                .EndObject());
}

}  // namespace quorin
