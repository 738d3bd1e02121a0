/*
 * Answers the voting site's requests: CommandGet picks a branch by the lower-cased path, and the
 * branch fills the reply with a page, a short text code, a redirect or a file. A visitor's login
 * lives in session values such as "Status" and "UserID", which IsOffline, RequireLogin, StatsPage
 * and Vote read or reset. BeforeStart prepares the client script, templates and session store and
 * starts a thread that expires sessions; AfterStop ends that thread and clears the script.
 */
#include "HttpServerVote.h"

#include "ClientScript.h"
#include "UrlCodec.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

THttpServerVote::THttpServerVote(TWebService& service, TDBQuorin& votes, bool countConnections)
    : service_(service), votes_(votes) {
  CountConnections(countConnections);
}

THttpServerVote::~THttpServerVote() {
  // The workers call into this object: stop them before it goes.
  StopServer();
}

void THttpServerVote::ServerException(const std::string& message) {
  Log(message);
}

std::shared_ptr<TSession> THttpServerVote::FindSession(const std::string& id,
                                                       const std::string& address) {
  return sessions_.Find(id, address);
}

// Runs inside StartServer before the port is opened, so an exception here makes the start fail.
// StartExpiry comes last because it asks sessions_.Enabled() whether a sweeping thread is needed,
// after the store has its new time-out.
void THttpServerVote::BeforeStart() {
  WriteClientScript(ClientScriptFile(service_.WebFolder()));
  service_.SetTemplateName("Default");
  service_.ReloadTemplates();
  sessions_.Clear();
  sessions_.SetTimeout(SessionTimeoutMs());
  StartExpiry();
}

// StopServer calls this once the handlers have ended. It also runs when the server was not active,
// as it may be from the destructor, so each step must cope with having nothing to undo.
void THttpServerVote::AfterStop() {
  StopExpiry();
  ClearClientScript(ClientScriptFile(service_.WebFolder()));
}

void THttpServerVote::StartExpiry() {
  // A start that failed after BeforeStart can leave the old thread running, and assigning to a
  // joinable std::thread would end the program.
  StopExpiry();
  if (!sessions_.Enabled()) return;
  expiryStop_ = false;
  expiry_ = std::thread([this] {
    std::unique_lock lock(expiryMutex_);
    // wait_for gives false after a second without a stop, which leads to a sweep, and true once
    // expiryStop_ is set, which ends the thread. The lock is held during Expire, so StopExpiry
    // waits for a sweep to finish.
    while (!expiryWake_.wait_for(lock, std::chrono::seconds(1), [this] { return expiryStop_; }))
      sessions_.Expire();
  });
}

void THttpServerVote::StopExpiry() {
  {
    // The flag changes under the mutex so that the thread cannot miss the wake-up between testing
    // it and falling asleep. The lock must be released before the join, since the thread needs it
    // to return from wait_for.
    std::lock_guard lock(expiryMutex_);
    expiryStop_ = true;
  }
  expiryWake_.notify_all();
  if (expiry_.joinable()) expiry_.join();
}

// ---- sessions ----

bool THttpServerVote::IsOffline(const TRequest& request) const {
  // Anything but exactly "Online" counts as offline, so a false result also guarantees that
  // request.Session is not null.
  return !request.Session || request.Session->Value("Status") != "Online";
}

void THttpServerVote::ResetSession(TRequest& request) {
  if (!request.Session) return;
  request.Session->SetValue("UserID", "");
  request.Session->SetValue("UserName", "");
  request.Session->SetValue("URL", "");
  request.Session->SetValue("Status", "Offline");
}

// True means the reply is already a redirect to the login page and the caller must return without
// writing more. The new session starts "Offline" and keeps url as the page that was asked for. If
// no session can be created, the redirect goes out without a cookie.
bool THttpServerVote::RequireLogin(TRequest& request, TReply& reply, const std::string& url) {
  if (!IsOffline(request)) return false;
  ResetSession(request);
  if (auto session = sessions_.Create(request.ClientAddress)) {
    session->SetValue("URL", url);
    session->SetValue("Status", "Offline");
    request.Session = session;
    reply.SetCookie = session->Id();
  }
  reply.Redirect("Login.htm");
  return true;
}

// ---- the router ----

void THttpServerVote::WriteHtml(const TRequest& request, TReply& reply, std::string text,
                                bool fillFrame) {
  reply.ContentType = "text/html";
  // An empty text skips the frame so that it stays the empty reply.
  if (fillFrame && !text.empty()) {
    TVisitor visitor;
    if (request.Session && request.Session->Value("Status") != "Offline") {
      visitor.Online = true;
      visitor.UserName = request.Session->Value("UserName");
    }
    text = service_.FillFrame(text, visitor);
  }
  reply.Text = std::move(text);
}

void THttpServerVote::CommandGet(TRequest& request, TReply& reply) {
  const std::string& path = request.Path;
  // Dropping the first character and lowering the case makes "/Poll.HTM" match "poll.htm".
  const std::string name = AsciiLower(
      (path.empty() || path == "/" || path == "\\") ? std::string("default.htm") : path.substr(1));
  const TRequestParams& p = request.Params;
  if (name == "default.htm" || name == "default.html" || name == "home.htm" ||
      name == "home.html") {
    Home(request, reply);
  } else if (name == "get_polls_pageindex") {
    const auto page = p.Value("PageIndex");
    const auto n = page ? ParseInteger(*page) : std::nullopt;
    // A missing, unreadable or out-of-range page number leaves reply.Text empty. The upper bound
    // keeps the cast to int from changing the value.
    if (n && *n >= 1 && *n <= INT32_MAX)
      WriteHtml(request, reply, service_.BuildPollList(static_cast<int>(*n), 30), false);
  } else if (name == "poll.htm") {
    PollPage(request, reply);
  } else if (name == "pollstats.htm") {
    StatsPage(request, reply);
  } else if (name == "about.htm") {
    WriteHtml(request, reply, service_.AboutPage(), true);
  } else if (name == "loadpoll") {
    const int32_t id = p.Integer("PollID");
    WriteHtml(request, reply,
              id <= 0
                  ? std::string("203")
                  : service_.BuildLoadPollReply(id, p.Integer("TargetListType"),
                                                static_cast<uint8_t>(p.Integer("TargetSortType"))),
              false);
  } else if (name == "loadpollstats") {
    const int32_t id = p.Integer("PollID");
    WriteHtml(request, reply,
              id <= 0 ? std::string("803")
                      : service_.BuildStatsBody(id, false,
                                                static_cast<uint8_t>(p.Integer("TargetSortType"))),
              false);
  } else if (name == "postpoll") {
    Vote(request, reply);
  } else if (name == "get_target_id" || name == "get_user_id") {
    WriteHtml(request, reply, "203", false);
  } else {
    StaticFile(request, reply);
  }
}

void THttpServerVote::Home(TRequest& request, TReply& reply) {
  // A configured home poll wins over everything else; the About page stands in only when no poll
  // is active.
  if (const int32_t home = service_.HomePollID(); home != 0)
    return reply.Redirect("Poll.htm?PollID=" + std::to_string(home));
  if (votes_.GetInt64("select Count(*) from Poll where Active=1") == 0)
    return reply.Redirect("About.htm");
  WriteHtml(request, reply, service_.BuildHomePage(), true);
}

void THttpServerVote::PollPage(TRequest& request, TReply& reply) {
  const int32_t id = request.Params.Integer("PollID");
  if (id <= 0) return WriteHtml(request, reply, service_.BuildHomePage(), true);
  if (service_.PollNeedsLogin(id) &&
      RequireLogin(request, reply, "Poll.htm?PollID=" + std::to_string(id)))
    return;
  WriteHtml(request, reply, service_.BuildPollPage(id), true);
}

void THttpServerVote::StatsPage(TRequest& request, TReply& reply) {
  bool permitted = false;
  if (!IsOffline(request)) {
    // The id is parsed to a number before it joins the SQL text; an unreadable one becomes 0.
    const auto uid = ParseInteger(request.Session->Value("UserID"));
    permitted = votes_.GetInt64("select Permission from User where UserID=" +
                                std::to_string(uid ? *uid : 0)) != 0;
  }
  WriteHtml(request, reply, service_.BuildStatsPage(request.Params.Integer("PollID"), permitted),
            true);
}

void THttpServerVote::Vote(TRequest& request, TReply& reply) {
  const int32_t id = request.Params.Integer("PollID");
  if (!service_.IsPollActive(id)) return WriteHtml(request, reply, "804", false);
  // Ballots are serialised under the vote database's lock by the page
  // engine's vote writer, which also shares the commits between them.
  request.Params.Set("IP", request.ClientAddress);
  // Reads the session when called, so it sees the state after RequireLogin. An id that does not
  // fit 32 bits becomes 0, the same id an offline voter gets: 3000000000 is above 2147483647 and
  // gives 0.
  auto userOf = [&] {
    const auto uid =
        request.Session ? ParseInteger(request.Session->Value("UserID")) : std::nullopt;
    return static_cast<int32_t>(uid && *uid >= INT32_MIN && *uid <= INT32_MAX ? *uid : 0);
  };
  if (service_.PollNeedsLogin(id)) {
    if (RequireLogin(request, reply,
                     "Poll.htm?PollID=" + request.Params.Value("PollID").value_or("")))
      return;
    WriteHtml(request, reply, service_.PostVote(userOf(), request.Params), false);
  } else if (IsOffline(request)) {
    WriteHtml(request, reply, service_.PostVote(0, request.Params), false);
  } else {
    WriteHtml(request, reply, service_.PostVote(userOf(), request.Params), false);
  }
}

void THttpServerVote::StaticFile(TRequest& request, TReply& reply) {
  const std::string name = AsciiLower(request.Path.size() > 1 ? request.Path.substr(1) : "");
  const auto file = service_.ResolveFile(name);
  if (!file.empty()) {
    reply.File = file;
    reply.ContentDisposition = "inline";
    return;
  }
  // The path comes from the client and is shown in the page, so it is escaped first.
  WriteHtml(request, reply,
            BuildPlainPage("Varneq投票在线",
                           "<table width=100% height=100%><tr><td align=center "
                           "valign=middle><table><tr><td><H1>HTTP 404 - "
                           "未找到文件</H1>您要查看的网页文件“" +
                               HtmlEscape(request.Path) +
                               "”可能已被删除、名称已被更改，或者暂时不可用。</td></tr></"
                               "table><br><br><br><br></td></tr></table>"),
            false);
}

}  // namespace quorin
