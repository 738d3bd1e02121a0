/*
 * Serves the administration: its embedded pages, the site's files for previews, and the JSON API.
 * CommandGet checks the host name and hands the request to Page, SiteFile or Api; Api wants a live
 * session, and the session's CSRF token for anything but a read, then runs the first fitting route
 * under one lock. Login creates the session those checks rely on, after TakeAttempt has counted
 * the attempt. BodyLimit judges a request earlier, on its head alone, to set how much body is
 * read. StartAdministration builds the server and must set its options before starting it.
 */
#include "AdminSite.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "AdminCall.h"
#include "core/Embedded.h"
#include "core/Log.h"
#include "core/PasswordHash.h"
#include "core/RandomId.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "http/ClientAddress.h"
#include "program/HostSettings.h"
#include "program/Monitoring.h"
#include "program/Program.h"
#include "program/commands/AdministratorCommands.h"
#include "program/editing/Attachments.h"

namespace quorin {

namespace fs = std::filesystem;

const std::vector<TEmbeddedFile>& AdminPageFiles();  // generated at build time

namespace {

// Inline scripts and styles are refused too, and form-action 'none' stops plain form posts, so the
// pages must keep scripts and styles in files of their own and send their data by script.
constexpr const char* kContentSecurity =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self'; connect-src 'self'; form-action 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Replaces status, type and text but leaves the headers alone: Login and Logout add their cookies
// first and then call this.
void JsonReply(TReply& reply, int status, const TJsonWriter& json) {
  reply.Status = status;
  reply.ContentType = "application/json; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = json.Text();
}

void ErrorReply(TReply& reply, int status, const std::string& message) {
  JsonReply(reply, status, TJsonWriter().BeginObject().Field("error", message).EndObject());
}

// Empty parts are dropped, so "/api//polls/7/" gives "api", "polls", "7". The parts are views into
// `path`, which must outlive them.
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
  // Numbers gathered before a later part fails to match stay in `ids`, so it means something only
  // when the result is true.
  ids.clear();
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "#") {
      if (want[i] != have[i]) return false;
      continue;
    }
    const auto n = ParseInteger(have[i]);
    // Each number has one spelling: "7" fits, while "07", "+7" and "0" do not. Twelve digits still
    // exceed an int32_t, so a handler that narrows the number has to check its range first.
    if (!n || *n < 1 || have[i].size() > 12 || have[i][0] == '+' || have[i][0] == '0') return false;
    ids.push_back(*n);
  }
  return true;
}

const char* PageType(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "text/html; charset=utf-8";
}

// The time taken does not tell how many leading bytes were right. An empty token matches nothing,
// not even another empty one, so a request without a token cannot fit a session that has none.
bool SameToken(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The vote database's guard key, which every server of the database shares.
std::string DeviceSecret(TProgram& program) {
  // Without a vote database the secret is empty, and TAdminDevice then issues no cookies and
  // accepts none.
  return program.Votes() ? program.Votes()->GuestVoteKey(NewRandomId() + NewRandomId()) : "";
}

// The host part of a Host header, in lower case ("[::1]:8081" -> "[::1]").
std::string HostName(std::string_view host) {
  // The last colon starts a port only when no "]" follows it: "[::1]:8081" is cut, "[::1]" stays
  // whole. An IPv6 address without brackets would lose its last group, so names to compare need
  // them.
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
    host = host.substr(0, colon);
  return AsciiLower(std::string(host));
}

// The names a request's Host may carry. The loopback names are in whatever the settings say; a
// listen address that does not parse is left out. Names from AdminHosts go through HostName as the
// request's header does, so a port or capitals in the setting make no difference.
std::vector<std::string> AllowedHosts(const TConfig& config) {
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "[::1]"};
  TAdminListen listen;
  std::string error;
  if (ParseAdminListen(config.AdminListen(), listen, error))
    hosts.push_back(listen.Address.find(':') == std::string::npos ? listen.Address
                                                                  : "[" + listen.Address + "]");
  std::string_view names = config.AdminHosts();
  while (!names.empty()) {
    const size_t comma = std::min(names.find(','), names.size());
    if (const std::string name = Trim(std::string(names.substr(0, comma))); !name.empty())
      hosts.push_back(HostName(name));
    // The last name has no comma after it, and the minimum keeps the cut within the text: "a,b"
    // loses 2 characters, then 1.
    names.remove_prefix(std::min(comma + 1, names.size()));
  }
  return hosts;
}

// What a session remembers of its administrator's password: the digest of
// the stored hash (a new password is a new hash, with a new salt).
std::string PasswordStamp(const std::string& hash) {
  TSha256 digest;
  digest.Update(hash);
  return digest.HexDigest();
}

// A steady clock, so that setting the system's time neither ends sessions nor prolongs them. Only
// the difference of two values means anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The allowed hosts, the session lifetime and the upload limit are worked out once, here, and used
// for as long as the object lives.
THttpServerAdmin::THttpServerAdmin(TProgram& program)
    : program_(program),
      lifetime_(std::chrono::hours(program.Config().AdminSessionHours())),
      hosts_(AllowedHosts(program.Config())),
      incoming_(TAttachmentFolders(program.WebFolder()).Scratch() / "Incoming"),
      // The upload with the form's room around it.
      uploadBytes_(static_cast<size_t>(program.Config().AdminUploadBytes()) + (1u << 20)),
      devices_(DeviceSecret(program)) {
  // The route tables hold more than GET and POST, for example the PUT that orders candidates.
  AcceptPutAndDelete();
  // Uploads arrive in a folder of their own: the editors empty the scratch
  // folder's files when they open. What an ended run left there goes.
  std::error_code ec;
  // Emptied, created anew, then closed to other accounts of the machine, in that order. Errors go
  // to `ec` and do not stop the construction.
  fs::remove_all(incoming_, ec);
  fs::create_directories(incoming_, ec);
  fs::permissions(incoming_, fs::perms::owner_all, ec);
  // Idle time, in milliseconds: 30 minutes give 1800000. It is separate from lifetime_, which
  // counts from the login however busy the session is.
  sessions_.SetTimeout(int64_t{program.Config().AdminIdleMinutes()} * 60000);
  sessions_.SetLimits(20, 1000);
}

const std::vector<const std::vector<THttpServerAdmin::TRoute>*>& THttpServerAdmin::AllRoutes() {
  // Api tries the tables in this order and the first route that fits both path and method answers,
  // so a pattern that overlaps another must stand in the right place. The tables are held by
  // pointer and have to be static, as those of CandidateRoutes and ShareRoutes are.
  static const std::vector<const std::vector<TRoute>*> all = {&PollRoutes(),      &ShareRoutes(),
                                                              &CandidateRoutes(), &VoidRoutes(),
                                                              &UserRoutes(),      &UpkeepRoutes()};
  return all;
}

namespace {

// Whether a route of these tables takes a file as its body.
bool IsUploadRoute(std::string_view method, std::string_view path) {
  // Filled by Matches and thrown away; only the route's Upload mark counts, as on POST
  // /api/polls/7/photo-targets.
  std::vector<int64_t> ids;
  for (const auto* routes : THttpServerAdmin::AllRoutes())
    for (const THttpServerAdmin::TRoute& route : *routes)
      if (route.Upload && method == route.Method && Matches(route.Pattern, path, ids)) return true;
  return false;
}

}  // namespace

// Three sizes: the smallest for a request without a session, its token or an allowed host, the
// upload size with a folder to write to for upload routes, and the JSON size for the rest. This
// settles only how much is read; Api makes its own checks before a handler runs, so a request let
// through here is not yet authorised.
TRequestReader::TBodyPlan THttpServerAdmin::BodyLimit(const TRawRequest& head,
                                                      const std::string& address) {
  const std::string id = CookieValue(head.Cookie, CookieName);
  const auto session = id.empty() ? nullptr : sessions_.Find(id, address);
  if (!session || session->Value("Admin").empty() ||
      !SameToken(head.CsrfToken, session->Value("Csrf")) || !HostAllowed(head.Host))
    return {MaxAnonymousBodyBytes, {}};
  const std::string_view target = head.Target;
  // The head holds the raw target, and the patterns know nothing of queries:
  // "/api/polls/7/photo-targets?name=a.jpg" must lose everything from the "?". Without one, find
  // gives npos and the whole target stays.
  const std::string_view path = target.substr(0, target.find('?'));
  if (IsUploadRoute(head.Method, path)) return {uploadBytes_, incoming_};
  return {MaxJsonBodyBytes, {}};
}

// The server stops before the members go, because its threads use the sessions, the guards and the
// lock, and the BodyLimit callback holds a bare pointer to this object.
THttpServerAdmin::~THttpServerAdmin() {
  StopServer();
}

void THttpServerAdmin::ServerException(const std::string& message) {
  Log("Administration: " + message);
}

// Requests of other methods come here as well, whatever the name says; Api tells them apart. The
// headers are assigned first so that refusals carry them too, and code after this must append to
// them, not assign.
void THttpServerAdmin::CommandGet(TRequest& request, TReply& reply) {
  reply.Headers = {{"Content-Security-Policy", kContentSecurity},
                   {"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cross-Origin-Opener-Policy", "same-origin"}};
  // A page of another site whose name was pointed at this address (DNS
  // rebinding) names its own host: nothing here is for it.
  if (!HostAllowed(request.Raw ? request.Raw->Host : "")) {
    return ErrorReply(reply, 421, "不接受这个主机名的请求（AdminHosts）。");
  }
  const std::string& path = request.Path;
  // For Prometheus, without a login: the administration's listener is the
  // operators' own (the loopback unless AdminListen says otherwise).
  if (path == "/metrics" && MetricsOnAdministration(program_.Config().MetricsListen()))
    return MetricsReply(request, reply);
  if (path.rfind("/api/", 0) == 0) return Api(request, reply);
  if (path.rfind("/site/", 0) == 0) return SiteFile(request, reply);
  Page(request, reply);
}

// Needs no login, since the login page itself comes from here. The name is only compared with the
// embedded files' names and never opened on disk, so a path with ".." simply finds nothing.
void THttpServerAdmin::Page(TRequest& request, TReply& reply) {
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
  // The 6 is the length of "/site/". An empty path stands for both "not logged in" and "no such
  // file", so both get the same 404 and a stranger cannot learn which files exist.
  const auto file = AdminSession(request)
                        ? program_.ResolveSiteFile(AsciiLower(request.Path.substr(6)))
                        : std::filesystem::path();
  if (file.empty()) return ErrorReply(reply, 404, "未找到文件");
  reply.File = file;
  reply.ContentDisposition = "inline";
}

bool THttpServerAdmin::HostAllowed(std::string_view hostHeader) const {
  const std::string host = HostName(hostHeader);
  // A request without a Host (HTTP/1.0 tools) comes from no browser.
  return host.empty() || std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

// Null for every way of not being logged in. A session without an "Admin" value counts as none,
// which covers the moment in Login between creating the session and filling it. One that
// StillValid turns down is discarded at once.
std::shared_ptr<TSession> THttpServerAdmin::AdminSession(const TRequest& request) {
  sessions_.Expire();
  const std::string id = CookieValue(request.Cookies, CookieName);
  if (id.empty()) return nullptr;
  auto session = sessions_.Find(id, request.ClientAddress);
  if (!session || session->Value("Admin").empty()) return nullptr;
  if (!StillValid(*session)) {
    sessions_.Discard(session->Id());
    return nullptr;
  }
  return session;
}

// Reads the account again on each check, so removing an administrator or changing the password
// ends the open sessions at their next request, with no list of sessions to go through.
bool THttpServerAdmin::StillValid(const TSession& session) {
  const auto opened = ParseInteger(session.Value("Opened"));
  // Opened is in milliseconds, so lifetime_ has to count milliseconds as well. The limit runs from
  // the login and activity does not extend it.
  if (!opened || NowMs() - *opened >= lifetime_.count()) return false;
  const auto admin = FindAdmin(*program_.Votes(), session.Value("Admin"));
  return admin && SameToken(PasswordStamp(admin->second), session.Value("Stamp"));
}

// The order matters: other sites' requests are refused before anything else, login and the session
// query come before the session check because they must work without one, and the token is checked
// before logout and the routes.
void THttpServerAdmin::Api(TRequest& request, TReply& reply) {
  if (request.CrossSite) return ErrorReply(reply, 403, "拒绝来自其他网站的请求。");
  if (request.Path == "/api/login") {
    if (request.Method != "POST") return ErrorReply(reply, 405, "不支持这个请求方法。");
    return Login(request, reply);
  }
  if (request.Path == "/api/session" && request.Method == "GET") return SessionInfo(request, reply);
  const auto session = AdminSession(request);
  if (!session) return ErrorReply(reply, 401, "请先登录。");
  // Reads pass without the token, so a GET route must not change anything.
  const bool reads = request.Method == "GET" || request.Method == "HEAD";
  if (!reads && !SameToken(request.Raw ? request.Raw->CsrfToken : "", session->Value("Csrf")))
    return ErrorReply(reply, 403, "缺少或错误的 CSRF 令牌，请重新登录。");
  if (request.Path == "/api/logout" && request.Method == "POST") return Logout(request, reply);
  std::vector<int64_t> ids;
  // Tells a known path with the wrong method (405) from an unknown path (404). The search goes on
  // after a wrong method, because another route may have the same pattern with the right one.
  bool pathKnown = false;
  for (const auto* routes : AllRoutes())
    for (const TRoute& route : *routes) {
      if (!Matches(route.Pattern, request.Path, ids)) continue;
      pathKnown = true;
      const std::string method = request.Method == "HEAD" ? "GET" : request.Method;
      if (method != route.Method) continue;
      TAdminCall call{program_, request, reply, ids, session->Value("Admin")};
      // Route handlers run one at a time, so a slow one holds up the others. Login, logout, pages
      // and site files do not take this lock.
      std::lock_guard lock(work_);
      try {
        route.Handler(call);
      } catch (const std::exception& e) {
        Log(std::string("Administration: ") + e.what());
        ErrorReply(reply, 500, std::string("操作失败：") + e.what());
      }
      return;
    }
  if (pathKnown) return ErrorReply(reply, 405, "不支持这个请求方法。");
  ErrorReply(reply, 404, "没有这个接口。");
}

// The steps depend on each other: the attempt is counted before the password is looked at, so that
// many guesses sent at once cannot all slip in before the first failure shows, and it is given
// back on success. An unknown name and a wrong password get the same answer.
void THttpServerAdmin::Login(TRequest& request, TReply& reply) {
  TAdminCall call{program_, request, reply, {}, ""};
  const auto body = call.JsonBody();
  if (!body) return;
  bool bad = false;
  const std::string name = Trim(TextField(*body, "name", bad).value_or(""));
  // Not trimmed, unlike the name: spaces are part of a password.
  std::string password = TextField(*body, "password", bad).value_or("");
  if (bad || name.empty() || password.empty())
    return ErrorReply(reply, 400, "请输入用户名和密码。");
  const std::string& address = request.ClientAddress;
  // In lower case, so "Admin" and "admin" draw on the same count.
  const std::string account = AsciiLower(name);
  const std::string cookie = CookieValue(request.Cookies, TAdminDevice::CookieName);
  // A device cookie issued for another administrator does not count here; the attempt then falls
  // under the general limits.
  const std::string device = devices_.Valid(cookie, account) ? cookie : "";
  if (!TakeAttempt(account, device, address)) {
    loginMetrics_.Throttled.Add();
    return ErrorReply(reply, 429, "登录失败次数过多，请稍后再试。");
  }
  const auto admin = FindAdmin(*program_.Votes(), name);
  if (!admin) TPasswordHash::VerifyNothing(password);  // as slow as a wrong password
  const bool ok = admin && TPasswordHash::Verify(admin->second, password);
  std::fill(password.begin(), password.end(), '\0');
  if (!ok) {
    loginMetrics_.Failed.Add();
    LogEvent(TLogLevel::Warning, "admin.login_failed",
             "Administration: failed login as \"" + name + "\" from " + address,
             {{"name", name}, {"address", address}});
    return ErrorReply(reply, 401, "用户名或密码错误。");
  }
  AttemptSucceeded(account, device, address);
  // The browser's earlier session ends here; otherwise it would stay open under an id that no
  // cookie holds any more.
  if (const std::string old = CookieValue(request.Cookies, CookieName); !old.empty())
    sessions_.Discard(old);
  const auto session = sessions_.Create(address);
  if (!session) return ErrorReply(reply, 503, "无法建立会话。");
  const std::string csrf = NewRandomId();
  // The name as stored, not as typed, since StillValid looks the account up by it.
  session->SetValue("Admin", admin->first);
  session->SetValue("Csrf", csrf);
  session->SetValue("Stamp", PasswordStamp(admin->second));
  session->SetValue("Opened", std::to_string(NowMs()));
  // Only over TLS: browsers do not keep a Secure cookie that comes over plain HTTP from an
  // ordinary host.
  const std::string secure = request.Secure ? "; Secure" : "";
  reply.Headers.emplace_back("Set-Cookie", std::string(CookieName) + "=" + session->Id() +
                                               "; Path=/; HttpOnly; SameSite=Strict" + secure);
  // Issued only when the browser brought no valid one, so the 180 days run from the first issue
  // and later logins do not renew them. The path limits the cookie to login requests.
  if (device.empty())
    if (const std::string issued = devices_.Issue(account); !issued.empty())
      reply.Headers.emplace_back("Set-Cookie", std::string(TAdminDevice::CookieName) + "=" +
                                                   issued + "; Path=/api/login; Max-Age=" +
                                                   std::to_string(TAdminDevice::MaxAgeSeconds) +
                                                   "; HttpOnly; SameSite=Strict" + secure);
  call.Admin = admin->first;
  call.Audit("登录", "");
  JsonReply(
      reply, 200,
      TJsonWriter().BeginObject().Field("csrf", csrf).Field("name", admin->first).EndObject());
}

// True when the attempt may go on, and it is then counted. A known device uses its own guard
// alone; any other attempt must pass the address, the account and the overall guard in turn.
bool THttpServerAdmin::TakeAttempt(const std::string& account, const std::string& device,
                                   const std::string& address) {
  const auto now = attemptClock_ ? attemptClock_() : TAttemptGuard::TClock::now();
  if (!device.empty()) return deviceGuard_.Take(device, now);
  const std::string counted = CountedAddress(address);
  if (!addressGuard_.Take(counted, now)) return false;
  if (!accountGuard_.Take(account, now)) {
    // A refusal gives back what the earlier guards took. Without this, attempts on an account
    // already at its limit would also use up the address's allowance for other accounts.
    addressGuard_.Refund(counted);
    return false;
  }
  if (!allGuard_.Take("", now)) {
    addressGuard_.Refund(counted);
    accountGuard_.Refund(account);
    return false;
  }
  return true;
}

void THttpServerAdmin::AttemptSucceeded(const std::string& account, const std::string& device,
                                        const std::string& address) {
  // Has to mirror TakeAttempt: a known device touched only its own guard, anything else took one
  // from each of the three and gets those back under the same keys.
  if (!device.empty()) return deviceGuard_.Succeeded(device);
  // The account's failures stay counted: a success from one browser must
  // not reset what guessers elsewhere have spent.
  accountGuard_.Refund(account);
  addressGuard_.Refund(CountedAddress(address));
  allGuard_.Refund("");
}

void THttpServerAdmin::Logout(TRequest& request, TReply& reply) {
  const auto session = AdminSession(request);
  // The name is taken before the session is discarded, as the audit entry needs it afterwards. The
  // session is looked up again and may have ended since Api's check, hence the empty name.
  TAdminCall call{program_, request, reply, {}, session ? session->Value("Admin") : ""};
  if (session) sessions_.Discard(session->Id());
  call.Audit("退出", "");
  // A browser drops the cookie only when name and path are those it was set with, so Path must
  // stay the same as in Login.
  reply.Headers.emplace_back(
      "Set-Cookie", std::string(CookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  JsonReply(reply, 200, TJsonWriter().BeginObject().Field("ok", true).EndObject());
}

// Who is logged in, with the session's token (the page reloaded); {} for
// nobody. Not a 401, so that a page opening without a session logs no error.
// While there is no administrator at all, "setup" is the command that adds
// the first.
void THttpServerAdmin::SessionInfo(TRequest& request, TReply& reply) {
  const auto session = AdminSession(request);
  if (!session) {
    TJsonWriter json;
    json.BeginObject();
    if (CountAdmins(*program_.Votes()) == 0) json.Field("setup", AddAdminCommand(program_.Home()));
    return JsonReply(reply, 200, json.EndObject());
  }
  JsonReply(reply, 200,
            TJsonWriter()
                .BeginObject()
                .Field("name", session->Value("Admin"))
                .Field("csrf", session->Value("Csrf"))
                .EndObject());
}

// The administration is not needed to serve the site: when it cannot
// listen, the site still runs and the administrator is told why.
std::unique_ptr<THttpServerAdmin> StartAdministration(TProgram& program, TProgramUi& ui) {
  // Null means no administration: the site is not running, the setting does not parse, its port is
  // 0 (switched off, without a warning), AdminExposure objects, or the port cannot be opened.
  const TConfig& config = program.Config();
  if (!program.ServiceRunning()) return nullptr;
  TAdminListen listen;
  std::string error;
  if (!ParseAdminListen(config.AdminListen(), listen, error)) {
    Log(error);
    ui.ShowWarning(error);
    return nullptr;
  }
  if (listen.Port == 0) return nullptr;
  const THostOptions& siteOptions = program.SiteHostOptions();
  if (const std::string refusal = AdminExposure(listen, siteOptions.Tls != nullptr, config);
      !refusal.empty()) {
    Log(refusal);
    ui.ShowWarning(refusal);
    return nullptr;
  }
  auto admin = std::make_unique<THttpServerAdmin>(program);
  admin->MeasureAs("admin");
  THostOptions options;
  options.Tls = siteOptions.Tls;  // renewed with the site's
  options.TlsOnOwnPort = true;
  options.HstsSeconds = siteOptions.HstsSeconds;
  options.KeepAlive = true;
  // The same sum as uploadBytes_ in the constructor: 10 MiB of upload allow 11 MiB of body. Change
  // both together, or one limit cuts off what the other lets in.
  options.MaxBodyBytes = static_cast<size_t>(config.AdminUploadBytes()) + (1u << 20);
  // Judged on the head: a large body only for an administrator's upload,
  // which has the time a slow line needs; everything else a few seconds.
  options.BodyLimit = [host = admin.get()](const TRawRequest& head, const std::string& address) {
    // The bare pointer holds because the options move into the very object it points to, whose
    // destructor stops the server first.
    return host->BodyLimit(head, address);
  };
  options.LargeBodyTimeoutMs = 120000;
  admin->SetHostOptions(std::move(options));
  admin->SetBinding(listen.Address, listen.Port, 0);
  admin->SetReceiveTimeout(10000);
  admin->SetMaxOpenConnections(32);
  if (!admin->StartServer()) {
    const std::string warning = "管理界面无法在 " + config.AdminListen() + " 上监听（见日志）";
    Log(warning);
    ui.ShowWarning(warning);
    return nullptr;
  }
  LogEvent(TLogLevel::Info, "listening", "Administration listening on " + admin->Address(),
           {{"listener", "admin"}, {"address", admin->Address()}});
  return admin;
}

// Shows the AdminListen setting as written. The scheme follows the host options, so it is right
// only once StartAdministration has set them.
std::string THttpServerAdmin::Address() const {
  return std::string(HostOptions().Tls ? "https://" : "http://") + program_.Config().AdminListen() +
         "/";
}

}  // namespace quorin
