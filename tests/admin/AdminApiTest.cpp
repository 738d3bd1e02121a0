// The administration's API as a client sees it, the program started on a
// scratch folder: who gets in (sessions, CSRF, throttled logins, idle
// sessions, requests from other sites), what uploads it takes and where it
// files them, the poll and account commands with the audit log behind each,
// and the listener of its own beside the site's.
#include <gtest/gtest.h>
#include <unistd.h>

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <algorithm>
#include <boost/asio.hpp>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "admin/AdminSite.h"
#include "core/IniFile.h"
#include "core/Json.h"
#include "core/PasswordHash.h"
#include "data/AdminAccounts.h"
#include "data/DBQuorin.h"
#include "data/PollEdits.h"
#include "data/UserAccounts.h"
#include "program/HostSettings.h"
#include "program/Program.h"
#include "program/QuietUi.h"
#include "program/backup/SiteArchive.h"
#include "program/commands/AdministratorCommands.h"
#include "program/editing/QrCode.h"
#include "site/WebService.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Binding to port 0 lets the system choose a free port, which is then read back. The acceptor
// closes on return, leaving the number for the caller to bind.
int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
  return static_cast<int>(a.local_endpoint().port());
}

// A reply taken apart for the checks. The lookups below give a fixed value for a missing name
// instead of failing, so a test can state what it expects in one line.
struct TAnswer {
  int Status = 0;
  std::string Head, Body;
  TJsonObject Json;  // the body's top-level scalars, when it is an object of them
  // The line break in front of the name keeps it from matching inside another header. The match is
  // case-sensitive and takes the first of several: a login reply sets two cookies, and the
  // session's has to come first for LogIn to pick it up.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = Head.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return Head.substr(from, Head.find("\r\n", from) - from);
  }
  std::string Text(const std::string& name) const {
    const auto it = Json.find(name);
    return it == Json.end() ? "" : it->second.Text;
  }
  // A missing member gives -1, so that a check for a count of 0 still fails when the reply has no
  // such member.
  int64_t Number(const std::string& name) const {
    const auto it = Json.find(name);
    return it == Json.end() ? -1 : static_cast<int64_t>(it->second.Number);
  }
  // False covers a missing member as well as one that is false.
  bool Flag(const std::string& name) const {
    const auto it = Json.find(name);
    return it != Json.end() && it->second.Bool;
  }
};

// An upload that is a picture by its content: the PNG of a QR code.
std::string PngBytes() {
  // The same text gives the same bytes at each call, which the upload tests rely on when they
  // compare a stored file with a second call.
  return QrPng(*EncodeQr("picture"));
}

// Starts a program with one administrator for each test and plays the browser against it. Requests
// go straight into the administration's Answer, without a socket. The cookie, token, origin and
// host in the fields are the browser's state: a test changes them between calls, and the next Call
// sends them.
class AdminApiTest : public ::testing::Test {
 protected:
  // The order matters: the settings must be on disk before StartUp reads them, and the account
  // needs the database that StartUp opens. The administration is built last, on a running program.
  void SetUp() override {
    // The 1 MB bound keeps the over-the-limit upload small, and the extra host name is the one the
    // host and sharing tests come by.
    test::WriteFile(home.File("Config.ini"),
                    "[Global]\r\nAdminUploadMB=1\r\nAdminHosts=admin.example.org\r\n");
    options.Home = home.Path();
    options.Port = FreePort();  // the service is not started
    ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors[0]);
    ASSERT_EQ(WriteAdmin(*program.Votes(), "boss", TPasswordHash::Hash("right-password")),
              TAdminWrite::Added);
    admin = std::make_unique<THttpServerAdmin>(program);
  }
  // The administration was built on the program, so it goes before the program shuts down.
  void TearDown() override {
    admin.reset();
    program.ShutDown(false);
  }

  // Sends one request with the fixture's current cookie, host and origin and returns the reply in
  // parts. The cookie goes along even when withCsrf is false, which is how a login presents a
  // device cookie.
  TAnswer Call(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& type = "application/json", bool withCsrf = true,
               const std::string& address = "127.0.0.1") {
    TRawRequest raw;
    raw.Method = method;
    raw.Target = target;
    raw.Host = host;
    raw.Cookie = cookie;
    // A request without a body names no content type, whatever the caller passed.
    raw.ContentType = body.empty() ? "" : type;
    raw.Body = body;
    if (withCsrf) raw.CsrfToken = csrf;
    raw.Origin = origin;
    const THttpOutgoing out = admin->Answer(raw, address);
    TAnswer a;
    a.Head = out.head;
    // A reply carries its body in one of three ways: text shared with other replies, text of its
    // own, or a range of an open file. The file case overwrites what is set here.
    a.Body = out.shared ? *out.shared : out.body;
    // pread takes the offset as an argument, so the range is read without moving the descriptor's
    // position. Fewer bytes than announced fail the test.
    if (out.fd >= 0) {  // a file
      a.Body.resize(out.length);
      EXPECT_EQ(::pread(out.fd, a.Body.data(), out.length, static_cast<off_t>(out.offset)),
                static_cast<ssize_t>(out.length));
    }
    // The status starts at the tenth character: in "HTTP/1.1 401 Unauthorized", position 9 is the
    // 4 and three digits follow.
    a.Status = std::stoi(out.head.substr(9, 3));
    std::string error;
    // The result is not looked at, because pictures, CSV and pages come through here too. For
    // those the tests look at Body and Head.
    ParseJsonObject(a.Body, a.Json, error);  // arrays inside are not read here
    return a;
  }
  // Logs in as "Boss" although the account is stored as "boss", so a success also shows that names
  // match without regard to case. A success replaces the cookie and token used by later calls; a
  // failure leaves both as they were.
  TAnswer LogIn(const std::string& password, const std::string& address = "127.0.0.1") {
    TAnswer a = Call("POST", "/api/login", "{\"name\":\"Boss\",\"password\":\"" + password + "\"}",
                     "application/json", false, address);
    if (a.Status == 200) {
      const std::string set = a.Header("Set-Cookie");
      // A browser sends back the name=value part alone, so the attributes after the first
      // semicolon are cut off.
      cookie = set.substr(0, set.find(';'));
      csrf = a.Text("csrf");
    }
    return a;
  }
  // The actions of the audit log, oldest first.
  std::vector<std::string> AuditActions() {
    // ReadAudit gives the newest row first; inserting at the front turns the order round.
    std::vector<std::string> actions;
    for (const TAuditRow& r : ReadAudit(*program.Votes(), 0, 1000))
      actions.insert(actions.begin(), r.Action);
    return actions;
  }
  // When the request is refused this gives -1, and the paths a test builds from it then name no
  // poll.
  int64_t NewPoll(const std::string& title) {
    return Call("POST", "/api/polls", "{\"Title\":\"" + title + "\"}").Number("PollID");
  }

  // Declared first and so destroyed last: the program and the administration are gone before their
  // folder is removed.
  test::TTempDir home;
  TStartUpOptions options;
  test::TQuietUi ui;
  TProgram program;
  std::unique_ptr<THttpServerAdmin> admin;
  // The first two stay empty until LogIn succeeds. An origin is sent when a test sets one.
  std::string cookie, csrf, origin;
  std::string host = "127.0.0.1:8081";
};

// What an upload left in the scratch folder (its own arrival folder aside).
int LeftInScratch(const fs::path& web) {
  // Walks into subfolders, so a file left inside Incoming counts although the folder itself does
  // not. The comparison adds 1 or 0. A missing Temp folder throws and fails the test.
  int left = 0;
  for (const auto& e : fs::recursive_directory_iterator(web / "Attachment" / "Temp"))
    left += e.path().filename() != "Incoming";
  return left;
}

// The value a reply sets for a cookie; "" when it sets none.
std::string SetCookieValue(const TAnswer& a, const std::string& name) {
  const size_t at = a.Head.find("\r\nSet-Cookie: " + name + "=");
  if (at == std::string::npos) return "";
  // 15 is the length of the line break, "Set-Cookie: " and the equals sign. For QuorinAdminDevice,
  // 17 letters, the value starts 32 characters after the match.
  const size_t from = at + 15 + name.size();
  // The value ends at its first attribute, or at the line's end when it has none.
  return a.Head.substr(from, a.Head.find_first_of(";\r", from) - from);
}

TEST_F(AdminApiTest, OnlyALoggedInAdministratorWithTheTokenGetsIn) {
  // Neither reading nor writing works without a session, and both are told 401, log in first. The
  // 403 further down is for a request whose session is known but which lacks the token or has the
  // wrong origin.
  EXPECT_EQ(Call("GET", "/api/polls").Status, 401);
  EXPECT_EQ(Call("POST", "/api/polls", "{\"Title\":\"x\"}").Status, 401);
  EXPECT_EQ(LogIn("wrong-password").Status, 401);
  // A visitor's account is no administrator's.
  TUserProfile visitor;
  visitor.UserName = "visitor";
  int64_t id = 0;
  // Registered with a password that is then given correctly, so the 401 can only come from the
  // account being of the wrong kind.
  RegisterUser(*program.Votes(), visitor, TPasswordHash::Hash("visitor-pw"), id);
  EXPECT_EQ(Call("POST", "/api/login", R"({"name":"visitor","password":"visitor-pw"})",
                 "application/json", false)
                .Status,
            401);

  const TAnswer login = LogIn("right-password");
  ASSERT_EQ(login.Status, 200) << login.Body;
  EXPECT_EQ(login.Text("name"), "boss");  // as stored
  EXPECT_EQ(csrf.size(), 32U);
  const std::string set = login.Header("Set-Cookie");
  EXPECT_EQ(set.substr(set.find(';')), "; Path=/; HttpOnly; SameSite=Strict");  // plain HTTP
  EXPECT_NE(login.Header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);

  EXPECT_EQ(Call("GET", "/api/polls").Status, 200);
  // The wrong token has the real one's 32 characters, so it differs by value and not by length.
  // The last row shows that the same request succeeds once the token is right.
  const struct {
    const char* what;
    std::string token;
    int status;
  } writes[] = {{"no token", "", 403},
                {"another token", std::string(32, 'A'), 403},
                {"the session's token", "", 201}};
  for (const auto& w : writes) {
    const std::string kept = csrf;
    // The session's token is known only after the login, so the 201 row leaves its token empty and
    // csrf as it stands.
    if (w.status != 201) csrf = w.token;
    EXPECT_EQ(Call("POST", "/api/polls", R"({"Title":"t"})").Status, w.status) << w.what;
    // Put back for the next row, which would otherwise start from the wrong token.
    csrf = kept;
  }
  // A page of another site cannot use the session, even with the token.
  origin = "http://evil.example";
  // Even a read is refused here, while the two token rows above tried writes.
  EXPECT_EQ(Call("GET", "/api/polls").Status, 403);
  origin.clear();
  // The session is the address's it was made for.
  EXPECT_EQ(Call("GET", "/api/polls", "", "", true, "127.0.0.9").Status, 401);

  EXPECT_EQ(Call("POST", "/api/logout").Status, 200);
  // The fixture still sends the old cookie and token, so the 401 shows that the session ended on
  // the server and not merely in the browser.
  EXPECT_EQ(Call("GET", "/api/polls").Status, 401);
}

// The guards' clock stands still in the throttling tests: a wait must not
// end while a loaded machine is still hashing the previous password.
void FreezeAttempts(THttpServerAdmin& admin) {
  // The returned time is the same at each call, so once a wait is imposed it lasts for the rest of
  // the test. Call this before the first login of a test.
  admin.SetAttemptClock([] { return TAttemptGuard::TClock::time_point(std::chrono::hours(1)); });
}

TEST_F(AdminApiTest, GuessesAreThrottledPerAccountWhileAKnownBrowserGetsIn) {
  FreezeAttempts(*admin);
  // The administrator's browser logs in once and keeps its device cookie.
  const TAnswer first = LogIn("right-password");
  ASSERT_EQ(first.Status, 200);
  // Rebuilt as a browser would send it, since LogIn keeps just the session's cookie.
  const std::string device = "QuorinAdminDevice=" + SetCookieValue(first, "QuorinAdminDevice");
  // The name and equals sign alone are 18 characters, so this fails when the reply set no device
  // cookie. It has to stop the test, as the steps below all build on the value.
  ASSERT_GT(device.size(), 60U);
  EXPECT_NE(first.Head.find("; Path=/api/login; Max-Age="), std::string::npos);
  // From here on the guesses carry no cookie and count as a browser not seen before. Failed logins
  // leave it empty.
  cookie.clear();
  // Guesses from other addresses (another local user, a rebinding page)
  // spend the account's free failures...
  for (int i = 0; i < THttpServerAdmin::FreeLoginFailuresPerName; ++i)
    EXPECT_EQ(LogIn("wrong-password", "127.0.0." + std::to_string(10 + i)).Status, 401) << i;
  // ...so the right password from a browser never seen waits, from anywhere...
  EXPECT_EQ(LogIn("right-password", "127.0.0.99").Status, 429);
  // ...and so does one with a forged device cookie...
  cookie = device.substr(0, device.size() - 1) + (device.back() == '0' ? "1" : "0");
  // Changing the last character alone keeps the cookie's length and form, so it is refused for not
  // being genuine rather than for being malformed.
  EXPECT_EQ(LogIn("right-password").Status, 429);
  // ...while the administrator's own browser gets in, 20 times of 20, even
  // from the address the guesses came from.
  for (int i = 0; i < 20; ++i) {
    // Set again in each round because a successful login puts the session's cookie in its place.
    cookie = device;
    const TAnswer a = LogIn("right-password", "127.0.0.10");
    ASSERT_EQ(a.Status, 200) << i;
    // SetCookieValue gives "" when the reply sets no such cookie.
    EXPECT_EQ(SetCookieValue(a, "QuorinAdminDevice"), "") << "kept, not issued again";
  }
  // The device's own guesses are limited too.
  for (int i = 0; i < THttpServerAdmin::FreeLoginFailuresPerDevice; ++i) {
    // The account has used up its free failures by now, so a 401 instead of a 429 shows that a
    // known device is counted by itself.
    cookie = device;
    EXPECT_EQ(LogIn("wrong-password").Status, 401) << i;
  }
  cookie = device;
  // The right password makes the point: past its own allowance the device has to wait as well, so
  // a device cookie is no way round the limit.
  EXPECT_EQ(LogIn("right-password").Status, 429);
}

TEST_F(AdminApiTest, AnAddressIsThrottledAcrossAccountsAndIPv6ByItsSlash64) {
  FreezeAttempts(*admin);
  // Each attempt names a different account, so no account comes near its own limit and the address
  // is what is counted. The names do not exist: failures count for unknown accounts too.
  const auto attempt = [&](const std::string& name, const std::string& address) {
    return Call("POST", "/api/login", "{\"name\":\"" + name + "\",\"password\":\"x1234567\"}",
                "application/json", false, address)
        .Status;
  };
  for (int i = 0; i < THttpServerAdmin::FreeLoginFailuresPerAddress; ++i)
    EXPECT_EQ(attempt("nobody" + std::to_string(i), "2001:db8::" + std::to_string(i + 1)), 401)
        << i;
  // 2001:db8::1 and 2001:db8::ffff share their first 64 bits and so one allowance, though this
  // exact address was not used before. 2001:db8:0:1::1 differs in the fourth group, inside those
  // 64 bits, and starts afresh.
  EXPECT_EQ(attempt("someone", "2001:db8::ffff"), 429);   // the same /64
  EXPECT_EQ(attempt("someone", "2001:db8:0:1::1"), 401);  // another
}

TEST_F(AdminApiTest, ASessionEndsWithItsAdministratorsPasswordOrLifetime) {
  // Three ways for a session to end without a logout. The changes are functions because they must
  // run after the login of their round.
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"removed by --remove-admin", [&] { RemoveAdmin(*program.Votes(), "boss"); }},
      {"a new password by --add-admin",
       [&] { WriteAdmin(*program.Votes(), "BOSS", TPasswordHash::Hash("other-password")); }},
      {"past its lifetime, though used",
       [&] { admin->SetSessionLifetime(std::chrono::milliseconds(0)); }},
  };
  for (const auto& c : cases) {
    // The first case removes the account and the second changes its password, so each round writes
    // it anew. Whether that adds or updates a row depends on the round before, hence the check for
    // failure alone.
    ASSERT_EQ(WriteAdmin(*program.Votes(), "boss", TPasswordHash::Hash("right-password")) !=
                  TAdminWrite::Failed,
              true);
    // Undoes what a lifetime case leaves behind, so that the order of the rows does not matter.
    admin->SetSessionLifetime(std::chrono::hours(12));
    cookie.clear();
    ASSERT_EQ(LogIn("right-password").Status, 200) << c.what;
    ASSERT_EQ(Call("GET", "/api/polls").Status, 200) << c.what;
    // Taken after the login, which is an audit entry itself.
    const size_t audited = AuditActions().size();
    c.change();
    // The same cookie worked a moment ago. A read, a write and a download are tried, so the
    // session is checked again for each request and not just at the login.
    EXPECT_EQ(Call("GET", "/api/polls").Status, 401) << c.what;
    EXPECT_EQ(Call("PUT", "/api/options", R"({"AllowRegister":false})").Status, 401) << c.what;
    EXPECT_EQ(Call("GET", "/api/backups/site/latest").Status, 401) << c.what;
    // This address answers without a session as well, since the login page asks it; an empty name
    // is how it says that nobody is logged in.
    EXPECT_EQ(Call("GET", "/api/session").Text("name"), "") << c.what;
    // The refused change of the options must not appear in the log as if it had been made.
    EXPECT_EQ(AuditActions().size(), audited) << c.what;
  }
}

TEST_F(AdminApiTest, OnlyTheAdministrationsOwnHostNamesAreServed) {
  // The port is ignored and case does not matter, but the name has to match as a whole:
  // 127.0.0.1.evil.example begins with an allowed name and admin.example.org.evil does too, and
  // both get 421, Misdirected Request.
  const struct {
    const char* host;
    int status;
  } cases[] = {
      {"127.0.0.1:8081", 200},    {"localhost:8081", 200},         {"LOCALHOST", 200},
      {"[::1]:8081", 200},        {"admin.example.org", 200},      {"", 200},  // HTTP/1.0 tools
      {"evil.example:8081", 421}, {"127.0.0.1.evil.example", 421}, {"admin.example.org.evil", 421},
  };
  for (const auto& c : cases) {
    host = c.host;
    // Asked for an API address and for the page itself, since a foreign host name must reach
    // neither.
    EXPECT_EQ(Call("GET", "/api/session").Status, c.status) << c.host;
    EXPECT_EQ(Call("GET", "/").Status, c.status) << c.host;
  }
}

TEST_F(AdminApiTest, RequestBodiesAreBoundedByTheirHead) {
  // Asks for the bound the way a listener does, with just the head known. It also checks that a
  // body is sent to a folder exactly when its bound is above the one for JSON.
  const auto limit = [&](const std::string& method, const std::string& target, bool token,
                         const std::string& address = "127.0.0.1") {
    TRawRequest head;
    head.Method = method;
    head.Target = target;
    head.Cookie = cookie;
    if (token) head.CsrfToken = csrf;
    const TRequestReader::TBodyPlan plan = admin->BodyLimit(head, address);
    // Only an upload's body goes to a file, in the scratch folder.
    EXPECT_EQ(plan.Folder.empty(), plan.Limit <= THttpServerAdmin::MaxJsonBodyBytes) << target;
    if (!plan.Folder.empty()) {
      EXPECT_EQ(plan.Folder, program.WebFolder() / "Attachment" / "Temp" / "Incoming");
    }
    return plan.Limit;
  };
  // 1,048,576 bytes for the picture and as many again for what a form puts around it, 2,097,152
  // together.
  const size_t upload = (1u << 20) + (1u << 20);  // AdminUploadMB=1, and room for the form
  EXPECT_EQ(limit("POST", "/api/login", false), THttpServerAdmin::MaxAnonymousBodyBytes);
  // An upload's address alone does not raise the bound. Nobody is logged in yet, so the token sent
  // here is empty.
  EXPECT_EQ(limit("PUT", "/api/polls/1/intro", true), THttpServerAdmin::MaxAnonymousBodyBytes);
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // The bound follows from three things: a session at this address with its token, a method and
  // path that take uploads, and otherwise JSON. A query after the path does not disturb the match,
  // as the media row shows.
  const struct {
    const char* what;
    std::string method, target;
    bool token;
    std::string address;
    size_t bytes;
  } cases[] = {
      {"an upload", "PUT", "/api/polls/1/intro", true, "127.0.0.1", upload},
      {"media", "POST", "/api/targets/7/media?x=1", true, "127.0.0.1", upload},
      {"an upload without the token", "PUT", "/api/polls/1/intro", false, "127.0.0.1",
       THttpServerAdmin::MaxAnonymousBodyBytes},
      {"an upload from another address", "PUT", "/api/polls/1/intro", true, "127.0.0.2",
       THttpServerAdmin::MaxAnonymousBodyBytes},
      {"JSON", "PUT", "/api/polls/1", true, "127.0.0.1", THttpServerAdmin::MaxJsonBodyBytes},
      {"not an upload's method", "POST", "/api/polls/1/intro", true, "127.0.0.1",
       THttpServerAdmin::MaxJsonBodyBytes},
  };
  for (const auto& c : cases)
    EXPECT_EQ(limit(c.method, c.target, c.token, c.address), c.bytes) << c.what;
}

TEST_F(AdminApiTest, ListPagesAreClampedWhateverThePageAsked) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // Both ends of the 64-bit range are here because a row offset worked out from such a page before
  // clamping would overflow. "x" stands for text that is no number.
  for (const char* page : {"9223372036854775807", "-9223372036854775808", "0", "x", "99999999999"})
    for (const char* list : {"/api/users", "/api/audit", "/api/polls"}) {
      const TAnswer a = Call("GET", std::string(list) + "?page=" + page);
      EXPECT_EQ(a.Status, 200) << list << " " << page << a.Body;
      // Number gives -1 for a missing member, so this also fails when the reply names no page.
      EXPECT_GE(a.Number("page"), 1) << list << " " << page;
    }
  // The log holds one entry, the login, which makes a single page; the largest number is brought
  // down to it.
  EXPECT_EQ(Call("GET", "/api/audit?page=9223372036854775807").Number("page"), 1);
}

TEST_F(AdminApiTest, WithoutAnAdministratorTheLoginPageSaysHowToAddOne) {
  // Text is "" both for an empty and for a missing member, so this holds either way while an
  // administrator exists.
  EXPECT_EQ(Call("GET", "/api/session").Text("setup"), "");
  // Removed directly in the database, behind the running administration: the next request has to
  // notice by itself.
  ASSERT_TRUE(RemoveAdmin(*program.Votes(), "boss"));
  EXPECT_EQ(Call("GET", "/api/session").Text("setup"), AddAdminCommand(home.Path()));
  EXPECT_EQ(AddAdminCommand("/var/lib/quorin"), "quorind --home /var/lib/quorin --add-admin NAME");
  // A blank or an apostrophe would break the command when pasted into a shell. The path is put in
  // single quotes, and the apostrophe becomes '\'': close the quotes, an escaped apostrophe, open
  // them again.
  EXPECT_EQ(AddAdminCommand("/srv/my site's"),
            "quorind --home '/srv/my site'\\''s' --add-admin NAME");
}

TEST_F(AdminApiTest, AnIdleSessionEnds) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // A time-out of 0 would switch sessions off, so 1 ms is the shortest one that tests idleness.
  // The sleep is far longer, which leaves no doubt that it has passed.
  admin->Sessions().SetTimeout(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Call("GET", "/api/polls").Status, 401);
}

TEST_F(AdminApiTest, BodiesAreCheckedBeforeAnythingIsWritten) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // The rows separate three kinds of refusal: 415 for a body of another type, 400 for one that
  // cannot be read or has a bad value, and 409 for a valid wish that the poll's state rules out.
  const struct {
    const char* what;
    std::string body, type;
    int status;
  } cases[] = {
      {"a form, not JSON", "Title=x", "application/x-www-form-urlencoded", 415},
      {"JSON that does not read", "{\"Title\":", "application/json", 400},
      {"no title", "{\"Content\":\"x\"}", "application/json", 400},
      {"a title of blanks", "{\"Title\":\"  \"}", "application/json", 400},
      {"a poll type out of range", "{\"Title\":\"x\",\"PollTypeID\":2}", "application/json", 400},
      {"a closing time that is none", "{\"Title\":\"x\",\"EndDate\":\"tomorrow\"}",
       "application/json", 400},
      {"on line without targets", "{\"Title\":\"x\",\"Active\":true}", "application/json", 409},
  };
  for (const auto& c : cases) {
    const TAnswer a = Call("POST", "/api/polls", c.body, c.type);
    EXPECT_EQ(a.Status, c.status) << c.what << ": " << a.Body;
    // Each refusal also says why, in a member the page can show.
    EXPECT_FALSE(a.Text("error").empty()) << c.what;
  }
  // Counted after the last row: a poll that was written first and refused afterwards would show
  // here.
  EXPECT_EQ(Call("GET", "/api/polls").Number("total"), 0);
  EXPECT_EQ(Call("GET", "/api/polls/999").Status, 404);
  // 405 is for an address that exists but does not take this method; an address that does not
  // exist gives 404, as the next check shows.
  EXPECT_EQ(Call("DELETE", "/api/polls").Status, 405);
  EXPECT_EQ(Call("GET", "/api/nothing").Status, 404);
}

TEST_F(AdminApiTest, APollIsMadeEditedPutOnLineAndReadBack) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // The values are chosen to come back changed: blanks around the title are trimmed, the line
  // break in the text becomes <br>, and the closing time without seconds gains ":00".
  const TAnswer made = Call("POST", "/api/polls",
                            R"({"Title":" 年度评选 ","PollTypeID":1,"CanRepost":true,)"
                            R"("AllowVotes":2,"CanViewStats":false,"Content":"第一行\r\n第二行",)"
                            R"("EndDate":"2031-05-06T07:08"})");
  ASSERT_EQ(made.Status, 201) << made.Body;
  const int64_t poll = made.Number("PollID");
  const std::string path = "/api/polls/" + std::to_string(poll);
  TAnswer read = Call("GET", path);
  EXPECT_EQ(read.Text("Title"), "年度评选");
  EXPECT_EQ(read.Text("Content"), "第一行<br>第二行");
  EXPECT_EQ(read.Text("EndDate"), "2031-05-06T07:08:00");
  EXPECT_EQ(read.Number("PollTypeID"), 1);
  EXPECT_EQ(read.Number("AllowVotes"), 2);
  // Sent as true and false, given back as the numbers 1 and 0.
  EXPECT_EQ(read.Number("CanRepost"), 1);
  EXPECT_EQ(read.Number("CanViewStats"), 0);
  EXPECT_EQ(read.Number("Active"), 0);

  EXPECT_EQ(Call("PUT", path + "/online", R"({"online":true})").Status, 409);  // no targets
  for (const char* name : {"甲", "乙"})
    EXPECT_EQ(Call("POST", path + "/targets", std::string(R"({"Name":")") + name + "\"}").Status,
              201);
  // An edit changes the members it names. A null takes the closing time away, which is different
  // from leaving it out.
  EXPECT_EQ(Call("PUT", path, R"({"EndDate":null,"AllowVotes":1})").Status, 200);
  read = Call("GET", path);
  // at() throws when the member is missing, so this demands a null that is really there and not
  // just an absent closing time.
  EXPECT_EQ(read.Json.at("EndDate").Kind, TJsonScalar::TKind::Null);
  EXPECT_EQ(read.Text("Title"), "年度评选");  // untouched fields stay
  EXPECT_EQ(Call("PUT", path + "/online", R"({"online":true})").Status, 200);
  // Read from the database and not from the reply, to show that the change was stored.
  EXPECT_TRUE(program.Votes()->ReadPollState(poll).Online());
  EXPECT_EQ(Call("PUT", "/api/home", "{\"PollID\":" + std::to_string(poll) + "}").Status, 200);
  EXPECT_EQ(program.Service()->HomePollID(), poll);
  // A poll has to be taken off line before it can be deleted, which is what the next step does.
  EXPECT_EQ(Call("DELETE", path).Status, 409);  // on line
  EXPECT_EQ(Call("PUT", path + "/online", R"({"online":false})").Status, 200);
  EXPECT_EQ(program.Service()->HomePollID(), 0);  // the home address leads to no offline poll

  const TAnswer copy = Call("POST", path + "/copy");
  ASSERT_EQ(copy.Status, 201);
  EXPECT_EQ(Call("GET", "/api/polls/" + std::to_string(copy.Number("PollID"))).Text("Title"),
            "年度评选 - 副本");
  // The search text is the title's suffix in percent-encoded UTF-8. The original poll still exists
  // but lacks the suffix, so exactly one is found.
  EXPECT_EQ(Call("GET", "/api/polls?search=%E5%89%AF%E6%9C%AC").Number("total"), 1);  // "副本"
  EXPECT_EQ(Call("DELETE", path).Status, 200);
  EXPECT_EQ(Call("GET", path).Status, 404);

  // The whole list is compared, so it also shows what is absent: the two requests refused with
  // 409, going on line without targets and deleting while on line, left no entry.
  EXPECT_EQ(AuditActions(), (std::vector<std::string>{
                                "登录", "新建投票", "新增投票对象", "新增投票对象", "修改投票",
                                "投票上线", "设为首页", "投票下线", "复制投票", "删除投票"}));
  const TAuditRow last = ReadAudit(*program.Votes(), 0, 1).at(0);
  EXPECT_EQ(last.AdminName, "boss");
  EXPECT_EQ(last.IP, "127.0.0.1");
  // The poll is gone by now; its number and title are kept in the entry itself.
  EXPECT_EQ(last.Detail, "#" + std::to_string(poll) + " 年度评选");
}

TEST_F(AdminApiTest, UploadsAreJudgedByContentAndFiledAsTheConsoleFilesThem) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("图片");
  const std::string targets = "/api/polls/" + std::to_string(poll) + "/targets";
  const int64_t target = Call("POST", targets, R"({"Name":"甲"})").Number("TargetID");
  const std::string photo = "/api/targets/" + std::to_string(target) + "/photo";

  // The file name and the declared type claim a PNG in each row, so neither can be what decides.
  // The large one is a real picture with 1 MiB added, over the 1 MB bound by the picture's own
  // size.
  const struct {
    const char* what;
    std::string name, bytes;
    int status;
  } refused[] = {
      {"text named as a picture", "photo.png", "<?php echo 1; ?>", 415},
      {"a Flash file where a picture goes", "a.png", "FWS\x0A" + std::string(40, 'x'), 415},
      {"over the limit", "big.png", PngBytes() + std::string(1u << 20, '\0'), 413},
      {"nothing", "empty.png", "", 400},
  };
  for (const auto& r : refused) {
    const TAnswer a = Call("PUT", photo + "?name=" + r.name, r.bytes, "image/png");
    EXPECT_EQ(a.Status, r.status) << r.what << ": " << a.Body;
  }
  // Read from the database: a refused upload must leave the target without a photo, not just
  // answer with an error.
  EXPECT_TRUE(ReadTarget(*program.Votes(), target).Photo.empty());

  // A name that climbs out of the folder gives only its extension, and the
  // type its content shows wins over the extension it claims.
  const TAnswer stored =
      Call("PUT", photo + "?name=..%2F..%2F..%2Fevil.jpg", PngBytes(), "image/png");
  ASSERT_EQ(stored.Status, 200) << stored.Body;
  // The name is made of the poll's and the target's numbers. The request said .jpg, but the
  // content is a PNG, so the file ends in .png.
  const std::string expected =
      "Attachment/Poll/" + std::to_string(poll) + "/" + std::to_string(target) + ".png";
  EXPECT_EQ(ReadTarget(*program.Votes(), target).Photo, expected);
  // The database keeps the path relative to the web folder; the API puts "/site/" in front so that
  // the page can load it.
  EXPECT_EQ(stored.Text("Photo"), "/site/" + expected);
  EXPECT_EQ(test::ReadFile(program.WebFolder() / expected), PngBytes());
  // The dots in the name would lead here or to the web folder, had they been followed.
  EXPECT_FALSE(fs::exists(home.Path() / "evil.jpg"));
  EXPECT_FALSE(fs::exists(program.WebFolder() / "evil.jpg"));
  // No upload is left behind in the scratch folder.
  EXPECT_EQ(LeftInScratch(program.WebFolder()), 0);
  // The file is served to the administrator's pages.
  EXPECT_EQ(Call("GET", stored.Text("Photo")).Body, PngBytes());

  // Here extension and content agree, so the extension is kept as it came, capitals included:
  // x.JPG becomes the poll's number with .JPG.
  const TAnswer intro = Call("PUT", "/api/polls/" + std::to_string(poll) + "/intro?name=x.JPG",
                             "\xFF\xD8\xFF\xE0" + std::string(60, 'j'), "image/jpeg");
  ASSERT_EQ(intro.Status, 200) << intro.Body;
  EXPECT_EQ(intro.Text("IntroImage"), "/site/Attachment/Poll/" + std::to_string(poll) + ".JPG");

  // The length 16 is given because the bytes contain a zero, at which a string made from the plain
  // literal would end.
  const TAnswer media = Call("POST", "/api/polls/" + std::to_string(poll) + "/media?name=clip.wmv",
                             std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62"
                                         "\xCE\x6C",
                                         16) +
                                 std::string(64, 'w'),
                             "video/x-ms-wmv");
  ASSERT_EQ(media.Status, 201) << media.Body;
  // The reply is a piece of HTML to put into the text. What follows the last underscore of the
  // file name is left open, so only the start of the path is looked for.
  EXPECT_NE(media.Text("html").find("Attachment/Note/Poll/" + std::to_string(poll) + "/Poll_" +
                                    std::to_string(poll) + "_"),
            std::string::npos)
      << media.Text("html");
}

TEST_F(AdminApiTest, VoidedBallotsLeaveEveryCountAndComeBackOnTheRecord) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("作废");
  const std::string path = "/api/polls/" + std::to_string(poll);
  const int64_t a = Call("POST", path + "/targets", R"({"Name":"甲"})").Number("TargetID");
  const int64_t b = Call("POST", path + "/targets", R"({"Name":"乙"})").Number("TargetID");
  ASSERT_EQ(Call("PUT", path + "/online", R"({"online":true})").Status, 200);
  // Three ballots for 甲 from one /24 in the morning, one for 乙 at noon,
  // and a logged-in voter's ballot for 乙.
  TDBQuorin& db = *program.Votes();
  // Writes the row directly, so that address and time can be chosen and the site's own voting
  // rules stay out of it. User 0 stands for a guest.
  const auto vote = [&](int64_t target, int64_t user, const char* ip, const char* time) {
    ASSERT_TRUE(db.ExecSQL(
        "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values (?1,?2,?3,?4,"
        "julianday(?5))",
        {poll, target, user, std::string(ip), std::string(time)}));
  };
  vote(a, 0, "198.51.100.7", "2026-12-18 08:00:00");
  vote(a, 0, "198.51.100.8", "2026-12-18 08:00:05");
  vote(a, 0, "198.51.100.9", "2026-12-18 08:00:09");
  vote(b, 0, "203.0.113.5", "2026-12-18 12:00:00");
  int64_t user = 0;
  ASSERT_EQ(RegisterUser(db, {.UserName = "li"}, TPasswordHash::Hash("pw-123456"), user),
            TRegisterResult::Created);
  vote(b, user, "203.0.113.6", "2026-12-18 12:30:00");
  // Sums up three separate views in one text: the total of the results, whether the CSV gives 甲
  // three votes, and whether the statistics page mentions voided ballots. If one of them missed a
  // change, the text would differ.
  const auto counts = [&] {
    const TAnswer r = Call("GET", path + "/results");
    const TAnswer csv = Call("GET", path + "/export.csv");
    const std::string stats =
        program.Service()->BuildStatsBody(static_cast<int32_t>(poll), false, stByVotes);
    return std::to_string(r.Number("total")) +
           (csv.Body.find(",甲,3,") != std::string::npos ? " csv3" : "") +
           (stats.find("已作废") != std::string::npos ? " noted" : "");
  };
  // 3 for 甲 and 2 for 乙, with nothing voided yet.
  ASSERT_EQ(counts(), "5 csv3");

  // Refused: no rule, no reason, an address that is none, a list of texts.
  for (const char* bad :
       {R"({"reason":"x"})", R"({"addresses":"198.51.100.0/24"})",
        R"({"addresses":"198.51.100.0/33","reason":"x"})", R"({"ballots":["1"],"reason":"x"})",
        R"({"ballots":[1.5],"reason":"x"})", R"({"from":"yesterday","reason":"x"})"})
    EXPECT_EQ(Call("POST", path + "/void", bad).Status, 400) << bad;
  EXPECT_EQ(Call("POST", "/api/polls/999999/void", R"({"targets":[1],"reason":"x"})").Status, 404);

  // The /24 in the morning: three rows leave every count.
  TAnswer voided = Call("POST", path + "/void",
                        R"({"addresses":"198.51.100.0/24","from":"2026-12-18T07:00",)"
                        R"("to":"2026-12-18T09:00","reason":"刷票"})");
  // The addresses and the time range were given together. The two ballots for 乙 lie outside both.
  EXPECT_EQ(voided.Number("count"), 3) << voided.Body;
  EXPECT_EQ(counts(), "2 noted");
  EXPECT_EQ(db.GetInt64("select count(*) from QuorinVoidedVote"), 3);  // kept, marked
  // Single ballots and a target: the logged-in voter's row.
  const int64_t row = db.GetInt64("select JoinUserID from JoinUser where UserID=?1", {user});
  voided = Call("POST", path + "/void",
                R"({"ballots":[)" + std::to_string(row) + R"(],"targets":[)" + std::to_string(b) +
                    R"(],"reason":"重复"})");
  // 乙 still has two valid ballots, the guest's and this one. A count of 1 shows that the
  // conditions of a rule must hold together: the target alone would have matched both.
  EXPECT_EQ(voided.Number("count"), 1);
  EXPECT_EQ(counts(), "1 noted");

  // Restored: the /24 comes back whole; the voter who has voted again since
  // keeps only the new ballot.
  vote(a, user, "203.0.113.6", "2026-12-18 13:00:00");
  // Three come back although no time range is given this time: a restore takes its own rule and
  // need not repeat that of the void.
  EXPECT_EQ(Call("POST", path + "/restore", R"({"addresses":"198.51.100.0/24","reason":"误判"})")
                .Number("count"),
            3);
  // Nothing is restored, and that is a success with a count of 0, not an error. Bringing the old
  // ballot back would give the voter two.
  EXPECT_EQ(Call("POST", path + "/restore",
                 R"({"targets":[)" + std::to_string(b) + R"(],"reason":"误判"})")
                .Number("count"),
            0);
  // "csv3" is missing although the three ballots are back, because the voter's new one makes four
  // for 甲.
  EXPECT_EQ(counts(), "5 noted");  // 4 counted + the new one; one still voided
  EXPECT_EQ(db.GetInt64("select count(*) from QuorinVoidedVote"), 1);

  // Each void and restore is one audit entry with the rule, reason and count.
  const std::vector<TAuditRow> audit = ReadAudit(db, 0, 10);
  // Rows arrive newest first, so details[3] is the first void and details[0] the last restore.
  std::vector<std::string> details;
  for (const TAuditRow& r : audit)
    if (r.Action == "作废选票" || r.Action == "恢复选票")
      details.push_back(r.Action + " " + r.Detail);
  // Two voids and two restores. The restore that found nothing is recorded too, while the refused
  // requests are not.
  ASSERT_EQ(details.size(), 4u);
  // The times appear with seconds although they were sent without, so the entry holds the rule as
  // it was understood.
  EXPECT_EQ(details[3], "作废选票 #" + std::to_string(poll) +
                            " addresses=198.51.100.0/24 from=2026-12-18T07:00:00 "
                            "to=2026-12-18T09:00:00 原因：刷票 共 3 票");
  EXPECT_EQ(details[0].rfind("恢复选票 #", 0), 0u);
  EXPECT_NE(details[0].find("共 0 票"), std::string::npos);
}

TEST_F(AdminApiTest, SuspiciousGroupsComeWithTheRuleThatVoidsThem) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("可疑");
  const std::string path = "/api/polls/" + std::to_string(poll);
  const int64_t a = Call("POST", path + "/targets", R"({"Name":"甲"})").Number("TargetID");
  // The quiet hour gives a normal rate to compare with. Its ballots come from 60 different /24
  // ranges, one minute apart, so by themselves they form no group.
  TDBQuorin& db = *program.Votes();
  // One ballot a minute for an hour, then 40 from one /24 within a minute.
  for (int m = 0; m < 60; ++m)
    ASSERT_TRUE(
        db.ExecSQL("insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
                   "(?1,?2,0,?3,julianday('2026-12-18 09:00:30')+?4/1440.0)",
                   {poll, a, "10.0." + std::to_string(m) + ".1", int64_t{m}}));
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(
        db.ExecSQL("insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
                   "(?1,?2,0,?3,julianday('2026-12-18 10:30:10')+?4/86400.0)",
                   {poll, a, "198.51.100." + std::to_string(i + 1), int64_t{i}}));
  // The two sets must be told apart by rate and by address: 40 ballots run from 10:30:10 to
  // 10:30:49, inside one minute and one range.
  const TAnswer s = Call("GET", path + "/suspicious");
  ASSERT_EQ(s.Status, 200) << s.Body;
  // The series starts at the full minute of the earliest ballot, 09:00:30 rounded down.
  EXPECT_NE(s.Body.find(R"("first":"2026-12-18T09:00:00")"), std::string::npos) << s.Body;
  // Minutes are counted from that start: 10:30 is 90 minutes after 09:00.
  EXPECT_NE(s.Body.find(R"("bursts":[90])"), std::string::npos) << s.Body;
  EXPECT_NE(s.Body.find(R"("rule":"burst")"), std::string::npos);
  // A group carries a rule in the form that the void request takes, so the page can send it on
  // with a reason added. The last second is included in the range, hence 10:30:59.
  EXPECT_NE(s.Body.find(R"("void":{"from":"2026-12-18T10:30:00","to":"2026-12-18T10:30:59"})"),
            std::string::npos)
      << s.Body;
  EXPECT_NE(s.Body.find(R"("void":{"addresses":"198.51.100.0/24","targets":[)" + std::to_string(a) +
                        "]}"),
            std::string::npos)
      << s.Body;
  // 40 of the 100 ballots come from the one range.
  EXPECT_NE(s.Body.find(R"("topRangeShare":"40.0")"), std::string::npos) << s.Body;
  // The burst's own rule voids exactly it.
  const TAnswer voided = Call("POST", path + "/void",
                              R"({"from":"2026-12-18T10:30:00","to":"2026-12-18T10:30:59",)"
                              R"("reason":"突增"})");
  // The last ballot of the quiet hour is at 09:59:30, well before the range, so none of those is
  // taken along.
  EXPECT_EQ(voided.Number("count"), 40);
  EXPECT_EQ(Call("GET", "/api/polls/999999/suspicious").Status, 404);
}

TEST_F(AdminApiTest, ResultsExportAndQrCodesOfAPoll) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("结果");
  const std::string path = "/api/polls/" + std::to_string(poll);
  // The raw string needs the delimiter j because the name ends in a parenthesis followed by a
  // quote, which would close a plain one. The name is chosen to look like a spreadsheet formula.
  const int64_t a = Call("POST", path + "/targets", R"j({"Name":"=SUM(A1)"})j").Number("TargetID");
  const int64_t b = Call("POST", path + "/targets", R"({"Name":"乙"})").Number("TargetID");
  program.Votes()->ExecSQL(
      "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
      "(?1,?2,0,'192.0.2.7',julianday('now'))",
      {poll, b});
  const TAnswer results = Call("GET", path + "/results");
  // The target without votes was added first, so the order found below cannot be the order of
  // adding.
  EXPECT_EQ(results.Number("total"), 1);
  // Most votes first.
  EXPECT_LT(results.Body.find("\"TargetID\":" + std::to_string(b)),
            results.Body.find("\"TargetID\":" + std::to_string(a)));
  // Shares are texts with one decimal place here, while the CSV writes 100% for the same vote.
  EXPECT_NE(results.Body.find(
                "\"Rank\":1,\"Name\":\"乙\",\"Photo\":\"\",\"Votes\":1,\"Share\":\"100.0\""),
            std::string::npos)
      << results.Body;
  EXPECT_NE(results.Body.find(
                "\"Rank\":2,\"Name\":\"=SUM(A1)\",\"Photo\":\"\",\"Votes\":0,\"Share\":\"0.0\""),
            std::string::npos)
      << results.Body;
  EXPECT_EQ(results.Number("voters"), 1);
  const TAnswer voters = Call("GET", path + "/targets/" + std::to_string(b) + "/voters");
  EXPECT_NE(voters.Body.find("\"IP\":\"192.0.2.7\""), std::string::npos) << voters.Body;

  const TAnswer csv = Call("GET", path + "/export.csv");
  // The charset is named here and the file also begins with the UTF-8 mark, checked below, since a
  // saved file no longer has its header.
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
  // Named after the poll, and Poll_N for browsers without filename*.
  EXPECT_EQ(csv.Header("Content-Disposition"),
            "attachment; filename=\"Poll_" + std::to_string(poll) +
                ".csv\"; filename*=UTF-8''%E7%BB%93%E6%9E%9C.csv");
  EXPECT_EQ(csv.Body.rfind("\xEF\xBB\xBF名次,名称,票数,比例\r\n1,乙,1,100%\r\n", 0), 0U)
      << csv.Body;
  // An apostrophe in front makes a spreadsheet show the name as text instead of working it out.
  EXPECT_NE(csv.Body.find("'=SUM(A1)"), std::string::npos);  // never a formula

  const TAnswer png = Call("GET", path + "/qr.png?host=vote.example.org");
  EXPECT_EQ(png.Header("Content-Type"), "image/png");
  EXPECT_EQ(png.Body.rfind("\x89PNG\r\n\x1A\n", 0), 0U);
  // Compared with a code encoded here from the same address, which checks the content of the
  // picture without having to read a QR code.
  EXPECT_EQ(
      png.Body,
      QrPng(*EncodeQr(PollAddress("vote.example.org", program.Port(), static_cast<int>(poll)))));
  // Without a host in the query the request's own host is used, so this must work too.
  const TAnswer svg = Call("GET", path + "/qr.svg");
  EXPECT_EQ(svg.Header("Content-Type"), "image/svg+xml");
  EXPECT_NE(svg.Body.find("<svg"), std::string::npos);
  const auto code =
      *EncodeQr(PollAddress("vote.example.org", program.Port(), static_cast<int>(poll)));
  // Counts the dark modules of the expected code. The drawing has one "h1v1h-1z" for each, so the
  // two numbers agree exactly when no square is lost or doubled.
  const size_t dark = static_cast<size_t>(std::count(code.Dark.begin(), code.Dark.end(), true));
  EXPECT_EQ(test::Occurrences(Call("GET", path + "/qr.svg?host=vote.example.org").Body, "h1v1h-1z"),
            dark);  // one square a dark module
  // %22 is a double quote, which no host name contains.
  EXPECT_EQ(Call("GET", path + "/qr.png?host=a%22b").Status, 400);
}

// Tied candidates share a rank; the voters are counted apart from the votes.
TEST_F(AdminApiTest, TiedCandidatesShareARankAndVotersAreCounted) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("并列");
  const std::string path = "/api/polls/" + std::to_string(poll);
  std::vector<int64_t> t;
  for (const char* name : {"甲", "乙", "丙"})
    t.push_back(Call("POST", path + "/targets", std::string(R"({"Name":")") + name + "\"}")
                    .Number("TargetID"));
  // One guest's two-choice ballot (one address, one second) and a second guest's.
  for (const auto& [target, ip] :
       {std::pair{t[0], "192.0.2.1"}, {t[1], "192.0.2.1"}, {t[2], "192.0.2.2"}})
    program.Votes()->ExecSQL(
        "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
        "(?1,?2,0,?3,2461000.5)",
        {poll, target, std::string(ip)});
  // The three rows have the same time, so the address is what separates the two guests: two of the
  // rows share one and count as one voter.
  const TAnswer results = Call("GET", path + "/results");
  EXPECT_EQ(results.Number("total"), 3);
  EXPECT_EQ(results.Number("voters"), 2);
  // The comma after the 1 keeps ranks such as 10 from matching.
  EXPECT_EQ(test::Occurrences(results.Body, "\"Rank\":1,"), 3u) << results.Body;
  // One vote of three is 33.3 for each, so the shares shown add up to 99.9 and not to 100.
  EXPECT_EQ(test::Occurrences(results.Body, "\"Share\":\"33.3\""), 3u) << results.Body;
}

// The share panel's address: from PublicUrl when it is set, else from the
// host the administrator came by (with a note); the QR codes hold the same
// address and are named after the poll.
TEST_F(AdminApiTest, APollIsSharedByItsPublicAddress) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("摄影 大赛");
  const std::string path = "/api/polls/" + std::to_string(poll);
  const std::string id = std::to_string(poll);
  // One of the allowed names, given by AdminHosts in the settings, with the administration's port.
  host = "admin.example.org:8081";
  const TAnswer local = Call("GET", path + "/share");
  ASSERT_EQ(local.Status, 200) << local.Body;
  // The host name is taken from the request but the port is not: 8081 is the administration's, and
  // voters need the port of the site.
  EXPECT_EQ(local.Text("url"), "http://admin.example.org:" + std::to_string(program.ServicePort()) +
                                   "/Poll.htm?PollID=" + id);
  EXPECT_FALSE(local.Flag("public"));
  // The note names the setting to fill in.
  EXPECT_NE(local.Text("note").find("PublicUrl"), std::string::npos);
  host = "127.0.0.1:8081";

  EXPECT_EQ(Call("PUT", "/api/options", R"({"PublicUrl":"vote.example.cn"})").Status, 400);
  const TAnswer set = Call("PUT", "/api/options",
                           R"({"PublicUrl":"https://vote.example.cn/contest/","SiteName":"年会"})");
  ASSERT_EQ(set.Status, 200) << set.Body;
  // The slash at the end is dropped when the setting is stored, so that joining it with
  // "/Poll.htm" below does not give two.
  EXPECT_EQ(set.Text("PublicUrl"), "https://vote.example.cn/contest");
  EXPECT_EQ(set.Text("SiteName"), "年会");
  // The change has to reach both the running program and the file, or it would be lost at the next
  // start.
  EXPECT_EQ(program.Config().PublicUrl(), "https://vote.example.cn/contest");
  TIniFile ini;
  ini.Load(home.File("Config.ini"));
  EXPECT_EQ(ini.Read("Global", "PublicUrl"), "https://vote.example.cn/contest");
  EXPECT_EQ(ini.Read("Global", "SiteName"), "年会");

  const std::string url = "https://vote.example.cn/contest/Poll.htm?PollID=" + id;
  // The request comes by the loopback address, yet the link holds the public one, which shows that
  // the setting wins over the host.
  const TAnswer shared = Call("GET", path + "/share");
  EXPECT_EQ(shared.Text("url"), url);
  EXPECT_TRUE(shared.Flag("public"));
  EXPECT_EQ(shared.Text("note"), "");
  const TAnswer png = Call("GET", path + "/qr.png");
  // No host is given in the query, so the code has to take the public address by itself.
  EXPECT_EQ(png.Body, QrPng(*EncodeQr(url)));
  // Shown in the browser rather than saved, unlike the CSV. The blank in the title becomes %20.
  EXPECT_EQ(png.Header("Content-Disposition"),
            "inline; filename=\"Poll_" + id +
                ".png\"; filename*=UTF-8''%E6%91%84%E5%BD%B1%20%E5%A4%A7%E8%B5%9B.png");
  EXPECT_NE(Call("GET", path + "/qr.svg").Header("Content-Disposition").find("%E8%B5%9B.svg"),
            std::string::npos);
  EXPECT_EQ(Call("GET", "/api/polls/999999/share").Status, 404);
}

// Candidates from photos in one request each, named after their files; a
// phone's WebP stored as a JPEG; the list put in the organiser's order,
// which the site's ballot follows.
TEST_F(AdminApiTest, CandidatesComeFromPhotosAndKeepTheOrganisersOrder) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  const int64_t poll = NewPoll("照片");
  const std::string path = "/api/polls/" + std::to_string(poll);
  // The name is percent-encoded UTF-8; decoded and without its extension it becomes the
  // candidate's name.
  const TAnswer png =
      Call("POST", path + "/photo-targets?name=%E5%BC%A0%E4%B8%89.png", PngBytes(), "image/png");
  ASSERT_EQ(png.Status, 201) << png.Body;
  EXPECT_EQ(png.Text("Name"), "张三");
  // A 1x1 lossless WebP.
  const std::string webp(
      "\x52\x49\x46\x46\x1A\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4C\x0D\x00\x00\x00\x2F\x00"
      "\x00\x00\x10\x07\x10\x11\x11\x88\x88\xFE\x07\x00",
      34);
  const TAnswer converted = Call("POST", path + "/photo-targets?name=li.webp", webp, "image/webp");
  ASSERT_EQ(converted.Status, 201) << converted.Body;
  EXPECT_EQ(converted.Text("Name"), "li");
  // The path in the reply begins with "/site/", six characters that the path inside the web folder
  // does not have.
  const std::string stored = converted.Text("Photo").substr(6);  // after "/site/"
  // The extension follows the converted picture, not the name that was sent.
  EXPECT_TRUE(stored.ends_with(".jpg")) << stored;
  EXPECT_EQ(test::ReadFile(program.WebFolder() / stored).rfind("\xFF\xD8\xFF", 0), 0u);
  // An iPhone's HEIC (a 64x48 picture, tests/admin/fixtures), likewise.
  const std::string heic =
      test::ReadFile(std::string(QUORIN_SOURCE_DIR) + "/tests/admin/fixtures/phone-photo.heic");
  const TAnswer iphone =
      Call("POST", path + "/photo-targets?name=IMG_0001.HEIC", heic, "image/heic");
  ASSERT_EQ(iphone.Status, 201) << iphone.Body;
  EXPECT_EQ(iphone.Text("Name"), "IMG_0001");
  EXPECT_EQ(
      test::ReadFile(program.WebFolder() / iphone.Text("Photo").substr(6)).rfind("\xFF\xD8\xFF", 0),
      0u);
  const TAnswer broken = Call("POST", path + "/photo-targets?name=x.webp",
                              "RIFF\x10\0\0\0WEBPVP8 broken", "image/webp");
  EXPECT_EQ(broken.Status, 415) << broken.Body;
  // Covers the two conversions as well as the one that failed: neither the picture received nor a
  // half-made one may stay.
  EXPECT_EQ(LeftInScratch(program.WebFolder()), 0);

  // Removed so that three candidates are left to be put in order.
  ASSERT_EQ(Call("DELETE", path + "/targets/" + std::to_string(iphone.Number("TargetID"))).Status,
            200);
  const int64_t a = png.Number("TargetID"), b = converted.Number("TargetID");
  const int64_t c = Call("POST", path + "/targets", R"({"Name":"王五"})").Number("TargetID");
  // Collects the numbers by searching the text, since the list is an array, which the fixture's
  // Json does not hold. 11 is the length of the quoted name with its colon, and stoll stops at the
  // first character that is no digit.
  const auto order = [&] {
    const std::string body = Call("GET", path).Body;
    std::vector<int64_t> ids;
    for (size_t at = body.find("\"TargetID\":"); at != std::string::npos;
         at = body.find("\"TargetID\":", at + 1))
      ids.push_back(std::stoll(body.substr(at + 11)));
    return ids;
  };
  // The starting order, so that the change below is seen to come from the request.
  EXPECT_EQ(order(), (std::vector<int64_t>{a, b, c}));  // as they were added
  const std::string arranged =
      std::to_string(c) + "," + std::to_string(a) + "," + std::to_string(b);
  ASSERT_EQ(Call("PUT", path + "/order", "{\"order\":\"" + arranged + "\"}").Status, 200);
  EXPECT_EQ(order(), (std::vector<int64_t>{c, a, b}));
  // The list has to name each candidate of the poll exactly once. The three rows leave one out,
  // name one twice and add an unknown one; they get 409, while text that is no number gets 400.
  for (const std::string bad : {std::to_string(c) + "," + std::to_string(a),
                                arranged + "," + std::to_string(a), arranged + ",999999"})
    EXPECT_EQ(Call("PUT", path + "/order", "{\"order\":\"" + bad + "\"}").Status, 409) << bad;
  EXPECT_EQ(Call("PUT", path + "/order", R"({"order":"x,1"})").Status, 400);
  // None of the refused lists may have been applied in part.
  EXPECT_EQ(order(), (std::vector<int64_t>{c, a, b}));
  TPoll read;
  program.Votes()->ReadPoll(static_cast<int32_t>(poll), stArranged, read);
  ASSERT_EQ(read.VoteOrder.size(), 3u);
  // VoteOrder holds positions in Targets, not target numbers, so the first place has to be looked
  // up through its Index.
  EXPECT_EQ(read.Targets[static_cast<size_t>(read.VoteOrder[0].Index)].TargetID, c);

  // The rule the settings give, in words.
  ASSERT_EQ(Call("PUT", "/api/options", R"({"GuestVoteInterval":1440})").Status, 200);
  // 1440 minutes are a day, and the sentence says so instead of giving minutes.
  EXPECT_EQ(Call("GET", "/api/rule?PollTypeID=0&AllowVotes=2").Text("rule"),
            "匿名投票：每个浏览器每天可投一次，每次最多选 2 项。");
  // The poll's own page takes the same sentence from the settings, so the two cannot disagree.
  EXPECT_NE(Call("GET", path).Text("Rule").find("每个浏览器每天可投一次"), std::string::npos);
}

TEST_F(AdminApiTest, VisitorAccountsOptionsAndLogs) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  TUserProfile profile;
  profile.UserName = "voter1";
  int64_t user = 0;
  ASSERT_EQ(RegisterUser(*program.Votes(), profile, TPasswordHash::Hash("pw-1"), user),
            TRegisterResult::Created);
  const std::string path = "/api/users/" + std::to_string(user);
  EXPECT_NE(Call("GET", "/api/users?search=voter").Body.find("\"UserName\":\"voter1\""),
            std::string::npos);
  EXPECT_EQ(Call("PUT", path + "/disabled", R"({"disabled":true})").Status, 200);
  EXPECT_TRUE(ReadAccount(*program.Votes(), user)->Disabled);
  // A blank is not accepted in a password. The next request, without one, succeeds.
  EXPECT_EQ(Call("PUT", path + "/password", R"({"password":"has blank"})").Status, 400);
  EXPECT_EQ(Call("PUT", path + "/password", R"({"password":"new-pw"})").Status, 200);
  // Checked against the stored hash, which shows that the new password would be accepted and that
  // it is not kept as plain text.
  EXPECT_TRUE(TPasswordHash::Verify(ReadAccount(*program.Votes(), user)->PasswordHash, "new-pw"));
  EXPECT_EQ(Call("DELETE", path).Status, 200);
  // An account that is gone gives an empty result, not an error.
  EXPECT_FALSE(ReadAccount(*program.Votes(), user));
  EXPECT_EQ(Call("DELETE", path).Status, 404);

  const TAnswer options =
      Call("PUT", "/api/options",
           R"({"GuestVoteInterval":15,"AllowRegister":false,"BallotWork":" OFF "})");
  EXPECT_EQ(options.Status, 200) << options.Body;
  // The value was sent as " OFF "; it is trimmed and put in small letters before it is stored and
  // given back.
  EXPECT_NE(options.Body.find(R"("BallotWork":"off")"), std::string::npos) << options.Body;
  // "off" is held as 0 by the running service. The text "0" is nevertheless refused below:
  // switching it off has to be said in words.
  EXPECT_EQ(program.Service()->Work().Price().Setting(), 0);
  EXPECT_EQ(program.Service()->GuestVoteInterval(), 15);
  EXPECT_FALSE(program.Service()->AllowRegister());
  // The file is read as well as the service, since a setting must outlive the program. False is
  // written as 0.
  const std::string ini = test::ReadFile(home.Path() / "Config.ini");
  EXPECT_NE(ini.find("GuestVoteInterval=15"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AllowRegister=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("BallotWork=off"), std::string::npos) << ini;
  EXPECT_EQ(Call("PUT", "/api/options", R"({"GuestVoteInterval":-1})").Status, 400);
  // The last row is the number 1800, refused although the text "1800" is accepted right after: the
  // setting is a text, as it can also be a word.
  for (const char* bad : {R"({"BallotWork":"38401"})", R"({"BallotWork":"0"})",
                          R"({"BallotWork":"fast"})", R"({"BallotWork":1800})"})
    EXPECT_EQ(Call("PUT", "/api/options", bad).Status, 400) << bad;
  EXPECT_EQ(Call("PUT", "/api/options", R"({"BallotWork":"1800"})").Status, 200);
  EXPECT_EQ(program.Service()->Work().Price().Setting(), 1800);

  EXPECT_EQ(Call("GET", "/api/log").Status, 200);
  const TAnswer audit = Call("GET", "/api/audit");
  // The login, three changes to the account and two changes of the options. The requests refused
  // with 400 and the second deletion, answered 404, are not in it.
  EXPECT_EQ(audit.Number("total"), 6);
  EXPECT_NE(audit.Body.find("BallotWork=1800"), std::string::npos);
  for (const char* action : {"禁用用户", "设置用户密码", "删除用户", "参数设置"})
    EXPECT_NE(audit.Body.find(action), std::string::npos) << action;
}

// The administration on its own port beside the site, as quorind starts it.
TEST(AdminListenerTest, TheAdministrationIsNeverServedOnTheSitesPort) {
  // Fetches through a real socket and gives the whole reply, or "refused" when nothing listens
  // there. HTTP/1.0 makes the server close after its answer, so reading to the end of the stream
  // gets everything; that end arrives as an error code and is no failure.
  const auto get = [](int port, const std::string& target) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
              ec);
    if (ec) return std::string("refused");
    asio::write(s, asio::buffer("GET " + target + " HTTP/1.0\r\n\r\n"));
    std::string reply;
    asio::read(s, asio::dynamic_buffer(reply), ec);
    return reply;
  };
  const int sitePort = FreePort(), adminPort = FreePort();
  // Runs once with the administration configured and once with its address left empty, on the same
  // two ports, so the first round must have released them.
  for (const bool on : {true, false}) {
    test::TTempDir home;
    test::WriteFile(home.File("Config.ini"),
                    "[Global]\r\nAdminListen=" +
                        (on ? "127.0.0.1:" + std::to_string(adminPort) : std::string()) + "\r\n");
    test::TQuietUi ui;
    TStartUpOptions options;
    options.Home = home.Path();
    options.Port = sitePort;
    options.StartService = true;
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    std::unique_ptr<THttpServerAdmin> admin = StartAdministration(program, ui);
    for (const char* target : {"/api/polls", "/api/login", "/admin.js"}) {
      const std::string site = get(sitePort, target);
      // The administration's replies are JSON or set a cookie that begins with QuorinAdmin. The
      // site may answer these addresses as it likes, as long as neither appears.
      EXPECT_EQ(site.find("application/json"), std::string::npos) << target;
      EXPECT_EQ(site.find("QuorinAdmin"), std::string::npos) << target;
    }
    if (on) {
      EXPECT_NE(admin, nullptr);
      // The 401 comes from the administration itself, which shows that the address exists here and
      // is guarded.
      EXPECT_EQ(get(adminPort, "/api/polls").rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0U);
      EXPECT_NE(get(adminPort, "/").find("<title>Quorin 投票管理</title>"), std::string::npos);
    } else {
      // Left unconfigured, it gives no object at all, and the next check shows that its port stays
      // closed.
      EXPECT_EQ(admin, nullptr);
      EXPECT_EQ(get(adminPort, "/"), "refused");
    }
    // Ends the listener before the program it serves, and frees the port for the next round.
    admin.reset();
    program.ShutDown(false);
  }
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST_F(AdminApiTest, ABackupIsTakenAndDownloadedWhileTheSiteRuns) {
  ASSERT_EQ(LogIn("right-password").Status, 200);
  // Before the first backup there is nothing to download, and the status says so in words.
  EXPECT_EQ(Call("GET", "/api/backups/latest").Status, 404);
  EXPECT_NE(Call("GET", "/api/backups").Text("status").find("尚无备份"), std::string::npos);
  const TAnswer made = Call("POST", "/api/backups");
  ASSERT_EQ(made.Status, 201) << made.Body;
  const fs::path file = program.BackupFolder() / made.Text("name");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(Call("GET", "/api/backups").Body.find("\"name\":\"" + made.Text("name") + "\""),
            std::string::npos);
  const TAnswer download = Call("GET", "/api/backups/latest");
  EXPECT_EQ(download.Status, 200);
  EXPECT_EQ(download.Header("Content-Disposition"),
            "attachment; filename=\"" + made.Text("name") + "\"");
  // This reply comes from a file, so it also passes through the branch of Call that reads from a
  // descriptor.
  EXPECT_EQ(download.Body, test::ReadFile(file));
  const fs::path copy = home.Path() / "downloaded.bak";
  // The check is made on what was downloaded and not on the file in the backup folder, so it
  // covers the way through the reply too.
  test::WriteFile(copy, download.Body);
  std::string detail;
  EXPECT_EQ(CheckFileIntegrity(copy.string(), "", detail), TFileIntegrity::Sound) << detail;
  EXPECT_EQ(AuditActions().back(), "立即备份");

  // The whole site: an archive that passes its own check, downloaded; a
  // second one replaces the first in the backup folder.
  EXPECT_EQ(Call("GET", "/api/backups/site/latest").Status, 404);
  const TAnswer site = Call("POST", "/api/backups/site");
  ASSERT_EQ(site.Status, 201) << site.Body;
  EXPECT_NE(Call("GET", "/api/backups").Body.find("\"site\":\"" + site.Text("name") + "\""),
            std::string::npos);
  const TAnswer archive = Call("GET", "/api/backups/site/latest");
  ASSERT_EQ(archive.Status, 200);
  EXPECT_EQ(archive.Header("Content-Disposition"),
            "attachment; filename=\"" + site.Text("name") + "\"");
  const fs::path siteCopy = home.Path() / "downloaded.tar";
  test::WriteFile(siteCopy, archive.Body);
  std::string error;
  EXPECT_TRUE(CheckSiteArchive(siteCopy, error)) << error;
  EXPECT_EQ(AuditActions().back(), "整站备份");
  // Just over a second, so that a name made from the time differs. With the same name the count
  // below would be 1 even if nothing had been removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new name
  ASSERT_EQ(Call("POST", "/api/backups/site").Status, 201);
  int archives = 0;
  for (const auto& e : fs::directory_iterator(program.BackupFolder()))
    archives += e.path().extension() == ".tar";
  // Other files in the folder, such as the database backup, are not counted.
  EXPECT_EQ(archives, 1);
}

// The listener itself: a body larger than the head allows is refused before
// it is read, and the administration does not start off the loopback
// without TLS unless told it may.
TEST(AdminListenerTest, BodiesAreRefusedOnTheHeadAndPlainHttpStaysOnTheLoopback) {
  // Goes through real connections, unlike the fixture's Call, because the refusal on the head
  // happens in the listener before Answer has a request.
  const int adminPort = FreePort();
  test::TTempDir home;
  test::WriteFile(home.File("Config.ini"),
                  "[Global]\r\nAdminListen=127.0.0.1:" + std::to_string(adminPort) + "\r\n");
  test::TQuietUi ui;
  TStartUpOptions options;
  options.Home = home.Path();
  options.Port = FreePort();
  options.StartService = true;
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  std::unique_ptr<THttpServerAdmin> admin = StartAdministration(program, ui);
  ASSERT_NE(admin, nullptr);
  asio::io_context io;
  tcp::socket s(io);
  s.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(adminPort)));
  // 21 MB announced by a client without a session: answered at once.
  asio::write(s, asio::buffer(std::string("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Type: application/json\r\n"
                                          "Content-Length: 22020096\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  // Content-Length announces 22,020,096 bytes, but none is sent. A server that waited for them
  // would leave this read hanging, so the reply alone shows that the head was enough.
  asio::read(s, asio::dynamic_buffer(reply), ec);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0U) << reply;

  // A logged-in upload through the listener: its body goes to a file as it
  // arrives and becomes the poll's picture; nothing is left in the scratch
  // folder. With a Host of another site it is refused on its head.
  ASSERT_EQ(WriteAdmin(*program.Votes(), "boss", TPasswordHash::Hash("right-password")),
            TAdminWrite::Added);
  // Sends a head and a body on a connection of its own and returns the raw reply. "Connection:
  // close" makes the end of the stream mark the end of the reply.
  const auto send = [&](const std::string& head, const std::string& body) {
    tcp::socket c(io);
    c.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(adminPort)));
    boost::system::error_code e;
    // A head that already gives a length keeps it, so that a test can announce more than it sends.
    const std::string length = head.find("Content-Length:") == std::string::npos
                                   ? "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                   : "";
    asio::write(c, asio::buffer(head + length + "Connection: close\r\n\r\n" + body), e);
    std::string answer;
    asio::read(c, asio::dynamic_buffer(answer), e);
    return answer;
  };
  const std::string login = send(
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\n",
      R"({"name":"boss","password":"right-password"})");
  ASSERT_EQ(login.rfind("HTTP/1.1 200", 0), 0U) << login;
  // 12 is the length of "QuorinAdmin=". The equals sign keeps the search from stopping at
  // QuorinAdminDevice.
  const size_t at = login.find("QuorinAdmin=") + 12;
  const std::string session = login.substr(at, login.find(';', at) - at);
  // 8 is the length of the quoted name with its colon and the opening quote; the token itself is
  // 32 characters.
  const size_t token = login.find("\"csrf\":\"") + 8;
  const std::string csrfToken = login.substr(token, 32);
  // The JSON type is sent with the picture further down as well, where the content and not the
  // header decides.
  const std::string auth = "Cookie: QuorinAdmin=" + session + "\r\nX-CSRF-Token: " + csrfToken +
                           "\r\nContent-Type: application/json\r\n";
  const std::string made =
      send("POST /api/polls HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth, R"({"Title":"大图"})");
  ASSERT_EQ(made.rfind("HTTP/1.1 201", 0), 0U) << made;
  std::string picture = PngBytes();
  // The added 716,800 zeros leave the start of the file a PNG and the whole below the 1 MB bound.
  picture += std::string(700 * 1024, '\0');  // larger than any body kept in memory
  // The database is new, so the poll just made has number 1.
  const std::string put =
      "PUT /api/polls/1/intro?name=big.png HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth;
  const std::string stored_ = send(put, picture);
  EXPECT_EQ(stored_.rfind("HTTP/1.1 200", 0), 0U) << stored_.substr(0, 400);
  // The column holds a path relative to the web folder.
  const fs::path stored = program.WebFolder() / program.Votes()->QueryString(
                                                    "select IntroImage from Poll where PollID=1");
  // Compared byte for byte, so a body cut short or joined wrongly on its way through the file
  // would show.
  EXPECT_TRUE(fs::is_regular_file(stored) && test::ReadFile(stored) == picture) << stored;
  EXPECT_EQ(LeftInScratch(program.WebFolder()), 0);
  // (The head alone is sent: the answer comes before any body is read.)
  const std::string rebound =
      send("PUT /api/polls/1/intro?name=big.png HTTP/1.1\r\nHost: evil.example\r\n" + auth +
               "Content-Length: " + std::to_string(picture.size()) + "\r\n",
           "");
  // Such a host gets 421 from Answer in the test of host names. Here the head announces more than
  // it is allowed, so the listener ends the request earlier, with 413.
  EXPECT_EQ(rebound.rfind("HTTP/1.1 413", 0), 0U) << rebound.substr(0, 40);  // on its head
  EXPECT_EQ(LeftInScratch(program.WebFolder()), 0);
  admin.reset();
  program.ShutDown(false);

  // A loopback address passes without TLS, in IPv4 and IPv6. Other addresses need either TLS or
  // the setting that accepts plain HTTP: the last two rows have one of the two each.
  const struct {
    const char* listen;
    bool tls, insecure, refused;
  } cases[] = {
      {"127.0.0.1", false, false, false}, {"::1", false, false, false},
      {"0.0.0.0", false, false, true},    {"192.0.2.7", false, false, true},
      {"0.0.0.0", true, false, false},    {"0.0.0.0", false, true, false},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    test::WriteFile(dir.File("Config.ini"),
                    std::string("[Global]\r\n") + (c.insecure ? "AdminInsecure=1\r\n" : ""));
    TConfig config;
    config.Read(dir.File("Config.ini"));
    // The result is the reason for refusing, and an empty text means that the address may be used.
    const std::string refusal = AdminExposure({c.listen, 8081}, c.tls, config);
    EXPECT_EQ(!refusal.empty(), c.refused) << c.listen << " " << refusal;
  }
  // Started so, the site serves and the administration stays closed, said.
  test::WriteFile(home.File("Config.ini"),
                  "[Global]\r\nAdminListen=0.0.0.0:" + std::to_string(adminPort) + "\r\n");
  // A second program on the same folder and port, which is why the first had to be shut down
  // above.
  TProgram exposed;
  ASSERT_TRUE(exposed.StartUp(options, ui));
  // StartUp succeeded before this, so a refused administration does not keep the site from
  // running.
  EXPECT_EQ(StartAdministration(exposed, ui), nullptr);
  ASSERT_FALSE(ui.warnings.empty());
  // The warning has to name the setting that would allow it, so that the operator knows what to
  // change.
  EXPECT_NE(ui.warnings.back().find("AdminInsecure=1"), std::string::npos) << ui.warnings.back();
  exposed.ShutDown(false);
}

}  // namespace
}  // namespace quorin
