#include "HttpServerVote.h"

#include <algorithm>
#include <unordered_map>

#include "BallotMetrics.h"
#include "ClientScript.h"
#include "LivePage.h"
#include "LogPages.h"
#include "VoteWriter.h"
#include "core/Log.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

THttpServerVote::THttpServerVote(TWebService& service, TDBQuorin& votes, bool countConnections)
    : service_(service), votes_(votes), logins_(votes) {
  CountConnections(countConnections);
  UseSessionCookie(SessionCookie);
  // The site's pages are GB18030, labelled "GB2312" as browsers expect.
  UseTextEncoding({"GB2312", &Utf8ToGb18030});
}

THttpServerVote::~THttpServerVote() {
  // The handler and network threads call into this object: stop them
  // before it goes.
  StopServer();
}

void THttpServerVote::ServerException(const std::string& message) {
  Log(message);
}

std::shared_ptr<TSession> THttpServerVote::FindSession(const std::string& id,
                                                       const std::string& address, bool atOnce) {
  // With the logins shared by servers, a login is checked in the database
  // (another server may have ended it, or made it): not on a network thread.
  auto session = sessions_.Find(id, address);
  if (atOnce && logins_.Enabled() && (!session || session->Online()))
    throw std::runtime_error("login kept in the database");
  if (session) {
    if (logins_.StillValid(*session)) return session;
    sessions_.Discard(id);
    return nullptr;
  }
  return logins_.Find(sessions_, id, address, sessions_.Timeout());
}

void THttpServerVote::BeforeStart() {
  WriteClientScript(ClientScriptFile(service_.WebFolder()));
  service_.SetTemplateName("Default");
  service_.ReloadTemplates();
  sessions_.Clear();
  sessions_.SetTimeout(SessionTimeoutMs());
  StartExpiry();
  live_.Start();
}

void THttpServerVote::AfterStop() {
  live_.Stop();
  StopExpiry();
  ClearClientScript(ClientScriptFile(service_.WebFolder()));
}

void THttpServerVote::StartExpiry() {
  StopExpiry();
  expiryStop_ = false;
  // Once a second: sessions past their time-out go, and what another program
  // wrote to the vote database (the lock file should keep them away) reaches
  // the caches.
  expiry_ = std::thread([this] {
    std::unique_lock lock(expiryMutex_);
    while (!expiryWake_.wait_for(lock, std::chrono::seconds(1), [this] { return expiryStop_; })) {
      if (sessions_.Enabled()) {
        sessions_.Expire();
        logins_.Expire(sessions_.Timeout());
      }
      service_.CheckOutsideWrites();
    }
  });
}

void THttpServerVote::StopExpiry() {
  {
    std::lock_guard lock(expiryMutex_);
    expiryStop_ = true;
  }
  expiryWake_.notify_all();
  if (expiry_.joinable()) expiry_.join();
}

// ---- sessions ----

bool THttpServerVote::IsOffline(const TRequest& request) const {
  return !request.Session || !request.Session->Online();
}

bool THttpServerVote::RequireLogin(TRequest& request, TReply& reply, const std::string& url) {
  if (!IsOffline(request)) return false;
  // The session the visitor brings is used again; only a visitor without
  // one gets a new session (and its cookie).
  if (!request.Session) {
    request.Session = sessions_.Create(request.ClientAddress);
    if (request.Session) SendSessionCookie(reply, *request.Session);
  }
  if (request.Session) request.Session->LogOut(url);
  reply.Redirect("Login.htm");
  return true;
}

// ---- the router ----

void THttpServerVote::WriteHtml(const TRequest& request, TReply& reply, std::string text,
                                bool fillFrame) {
  reply.ContentType = "text/html";
  if (fillFrame && !text.empty()) {
    TVisitor visitor;
    if (!IsOffline(request)) {
      visitor.Online = true;
      visitor.UserName = request.Session->UserName();
    }
    text = service_.FillFrame(text, visitor, Variant(request), OtherVersionLink(request));
  }
  reply.Text = std::move(text);
}

// ---- the two versions of the site ----

TSiteVariant THttpServerVote::VariantOf(const TRequest& request) const {
  if (!request.Raw) return TSiteVariant::Desktop;
  return ChooseVariant(request.Raw->UserAgent, CookieValue(request.Raw->Cookie, ViewCookieName),
                       service_.HasMobilePages());
}

namespace {

// The page a switch of version returns to: a page of the site ("Poll.htm",
// "PollStats.htm?PollID=3"), never another site; "" (the home page) for
// anything else.
std::string SafeReturnPage(std::string_view page) {
  const size_t query = page.find('?');
  const std::string_view name = page.substr(0, query);
  const bool plainName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
  if (!plainName) return {};
  if (query == std::string_view::npos) return std::string(name);
  const std::string_view rest = page.substr(query);
  const bool pollId =
      rest.starts_with("?PollID=") && rest.size() > 8 &&
      std::all_of(rest.begin() + 8, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  return pollId ? std::string(page) : std::string(name);
}

}  // namespace

std::string THttpServerVote::OtherVersionLink(const TRequest& request) const {
  if (!service_.HasMobilePages() || !request.Raw) return {};
  const bool mobile = Variant(request) == TSiteVariant::Mobile;
  // A desktop page offers the phone version to phones only (a phone's
  // visitor who chose the desktop version included).
  if (!mobile && !IsPhoneBrowser(request.Raw->UserAgent) &&
      CookieValue(request.Raw->Cookie, ViewCookieName) != "desktop")
    return {};
  std::string page = request.Path.size() > 1 ? request.Path.substr(1) : std::string();
  if (const auto id = request.Params.Value("PollID")) page += "?PollID=" + *id;
  page = SafeReturnPage(page);
  return std::string("View?To=") + (mobile ? "desktop" : "mobile") +
         (page.empty() ? "" : "&Back=" + UrlPathEscape(page));
}

THttpServerVote::TPage THttpServerVote::SwitchView(TRequest& request, TReply& reply) {
  const std::string to = request.Params.Value("To").value_or("");
  if (to == "mobile" || to == "desktop")
    reply.Headers.emplace_back("Set-Cookie", std::string(ViewCookieName) + "=" + to +
                                                 "; Max-Age=31536000; path=/; SameSite=Lax" +
                                                 (request.Secure ? "; Secure" : ""));
  reply.Redirect("/" + SafeReturnPage(request.Params.Value("Back").value_or("")));
  return std::nullopt;
}

std::string THttpServerVote::SiteUrl(const TRequest& request) {
  // The Host header as the visitor sent it: a name, an IPv4 or an IPv6
  // address, with a port; anything else gives no address.
  const std::string host = request.Raw ? request.Raw->Host : std::string();
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']';
  });
  return plain ? (request.Secure ? "https://" : "http://") + host : std::string();
}

// ---- the routes ----
//
// A handler returns the text to send (written by WriteHtml, with the page
// frame filled when its route says so), or nothing when it answered itself
// (a redirect) or leaves the reply as it is.

const THttpServerVote::TRoute* THttpServerVote::FindRoute(const TRequest& request) {
  static const TRoute kRoutes[] = {
      {"default.htm", &THttpServerVote::Home, true, &THttpServerVote::HomeAtOnce},
      {"default.html", &THttpServerVote::Home, true, &THttpServerVote::HomeAtOnce},
      {"home.htm", &THttpServerVote::Home, true, &THttpServerVote::HomeAtOnce},
      {"home.html", &THttpServerVote::Home, true, &THttpServerVote::HomeAtOnce},
      {"get_polls_pageindex", &THttpServerVote::PollListPage, false,
       &THttpServerVote::PollListAtOnce},
      {"poll.htm", &THttpServerVote::PollPage, true, &THttpServerVote::PollPageAtOnce},
      {"pollstats.htm", &THttpServerVote::StatsPage, true},
      {"about.htm", &THttpServerVote::AboutPage, true},
      {"loadpoll", &THttpServerVote::Ballot, false, &THttpServerVote::BallotAtOnce},
      {"loadpollstats", &THttpServerVote::StatsBody, false, &THttpServerVote::StatsBodyAtOnce},
      {"postpoll", &THttpServerVote::Vote, false},
      {"get_target_id", &THttpServerVote::TargetDetail, false},
      {"get_user_id", &THttpServerVote::UserDetail, false},
      {"login.htm", &THttpServerVote::LoginPage, true},
      {"register.htm", &THttpServerVote::RegisterPage, true},
      {"userinfo.htm", &THttpServerVote::UserInfoPage, true},
      {"uservoteinfo.htm", &THttpServerVote::VoteHistoryPage, true},
      {"authorizeuser", &THttpServerVote::AuthorizeUser, false},
      {"userregister", &THttpServerVote::UserRegister, false},
      {"userinfo", &THttpServerVote::UpdateUserInfo, false},
      {"get_userpollinfo_pageindex", &THttpServerVote::UserVoteList, false},
      {"logout", &THttpServerVote::Logout, false},
      {"view", &THttpServerVote::SwitchView, false},
      {"healthz", &THttpServerVote::Health, false},
      {"ballotwork", &THttpServerVote::WorkChallenge, false, &THttpServerVote::WorkChallengeAtOnce},
      {"ballotwork.js", &THttpServerVote::WorkScript, false, &THttpServerVote::WorkScriptAtOnce},
      {"live.htm", &THttpServerVote::LiveScreen, false},
      {"live.js", &THttpServerVote::LiveAsset, false, &THttpServerVote::LiveAssetAtOnce},
      {"live.css", &THttpServerVote::LiveAsset, false, &THttpServerVote::LiveAssetAtOnce},
  };
  static const std::unordered_map<std::string_view, const TRoute*> kByName = [] {
    std::unordered_map<std::string_view, const TRoute*> map;
    for (const TRoute& route : kRoutes) map.emplace(route.Name, &route);
    return map;
  }();
  const std::string& path = request.Path;
  const std::string name = AsciiLower(
      (path.empty() || path == "/" || path == "\\") ? std::string("default.htm") : path.substr(1));
  // The ballot log's pages: "/log/{poll}/{page}".
  static const TRoute kLog{"log/", &THttpServerVote::LogPage, false};
  if (name.rfind(kLog.Name, 0) == 0) return &kLog;
  // A poll's live counts: "/live/{poll}".
  static const TRoute kLive{"live/", &THttpServerVote::LivePage, false,
                            &THttpServerVote::LiveAtOnce};
  if (name.rfind(kLive.Name, 0) == 0) return &kLive;
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

namespace {

// What the site's pages may load: everything from the site itself; no
// script, style, frame or form target from elsewhere, and no page of another
// site may frame them. The templates and the ballot's fragments call the
// script from inline handlers ("onclick"), so inline script stays allowed;
// pictures and media in an administrator's HTML may come from anywhere.
constexpr const char* kSiteContentSecurity =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src * data:; media-src *; object-src 'self'; connect-src 'self'; frame-src 'self'; "
    "form-action 'self'; base-uri 'self'; frame-ancestors 'self'";
// The work's worker compiles WebAssembly from bytes it writes itself; its
// own policy allows that, and nothing else.
constexpr const char* kWorkerContentSecurity =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'";

}  // namespace

// The class a route's requests are counted under in the metrics (a few,
// so that the series stay few).
const char* THttpServerVote::RouteClass(const TRoute* route) {
  if (!route) return "static";
  static const std::unordered_map<std::string_view, const char*> kClasses = {
      {"default.htm", "page"},
      {"default.html", "page"},
      {"home.htm", "page"},
      {"home.html", "page"},
      {"poll.htm", "page"},
      {"pollstats.htm", "page"},
      {"about.htm", "page"},
      {"login.htm", "page"},
      {"register.htm", "page"},
      {"userinfo.htm", "page"},
      {"uservoteinfo.htm", "page"},
      {"get_polls_pageindex", "fragment"},
      {"loadpoll", "fragment"},
      {"loadpollstats", "fragment"},
      {"get_target_id", "fragment"},
      {"get_user_id", "fragment"},
      {"get_userpollinfo_pageindex", "fragment"},
      {"postpoll", "ballot"},
      {"authorizeuser", "account"},
      {"userregister", "account"},
      {"userinfo", "account"},
      {"logout", "account"},
      {"view", "account"},
      {"healthz", "health"},
      {"ballotwork", "work"},
      {"ballotwork.js", "work"},
      {"live.htm", "live"},
      {"live.js", "live"},
      {"live.css", "live"},
      {"live/", "live"},
      {"log/", "log"},
  };
  const auto it = kClasses.find(route->Name);
  return it == kClasses.end() ? "other" : it->second;
}

void THttpServerVote::CommandGet(TRequest& request, TReply& reply) {
  reply.Headers.emplace_back("Content-Security-Policy", kSiteContentSecurity);
  // Every POST changes something (a ballot, an account, a login): a page of
  // another site must not make its visitors' browsers send one here.
  if (request.Method == "POST" && request.CrossSite) {
    reply.Status = 403;
    return;
  }
  request.View = static_cast<int>(VariantOf(request));
  const TRoute* route = FindRoute(request);
  reply.Route = RouteClass(route);
  if (ProxysOwn(request, route)) {
    reply.Status = 403;
    return;
  }
  if (!route) return StaticFile(request, reply);
  MarkVariant(reply);
  if (auto text = (this->*route->Handler)(request, reply))
    WriteHtml(request, reply, std::move(*text), route->FillFrame);
}

bool THttpServerVote::CommandGetAtOnce(TRequest& request, TReply& reply) {
  reply.Headers.emplace_back("Content-Security-Policy", kSiteContentSecurity);
  if (request.Method == "POST" && request.CrossSite) return false;  // refused by a handler
  request.View = static_cast<int>(VariantOf(request));
  const TRoute* route = FindRoute(request);
  if (!route || !route->AtOnce || ProxysOwn(request, route)) return false;
  reply.Route = RouteClass(route);
  MarkVariant(reply);
  return (this->*route->AtOnce)(request, reply);
}

bool THttpServerVote::ProxysOwn(const TRequest& request, const TRoute* route) {
  // A load balancer's own connection (its PROXY header named no client)
  // serves its health checks; anything else on it would come from nobody
  // the site could count.
  return request.Raw && request.Raw->ProxyOwnConnection &&
         !(route && route->Handler == &THttpServerVote::Health);
}

void THttpServerVote::MarkVariant(TReply& reply) const {
  // With two versions a page depends on who asks: caches between the site
  // and its visitors must keep them apart.
  if (service_.HasMobilePages()) reply.Headers.emplace_back("Vary", "User-Agent, Cookie");
}

THttpServerVote::TPage THttpServerVote::Home(TRequest& request, TReply& reply) {
  if (const int32_t home = service_.HomePollID(); home != 0) {
    reply.Redirect("Poll.htm?PollID=" + std::to_string(home));
    return std::nullopt;
  }
  if (service_.OnlinePollCount() == 0) {
    reply.Redirect("About.htm");
    return std::nullopt;
  }
  return service_.BuildHomePage(Variant(request));
}

bool THttpServerVote::HomeAtOnce(TRequest& request, TReply& reply) {
  if (service_.HomePollID() != 0) return false;
  const auto online = service_.KnownOnlinePollCount();
  if (!online || *online == 0) return false;
  WriteHtml(request, reply, service_.BuildHomePage(Variant(request)), true);
  return true;
}

namespace {

// The list page a request asks for; none when it asks for none that can be.
std::optional<int> AskedListPage(const TRequest& request) {
  const auto page = request.Params.Value("PageIndex");
  const auto n = page ? ParseInteger(*page) : std::nullopt;
  if (!n || *n < 1 || *n > INT32_MAX) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

THttpServerVote::TPage THttpServerVote::PollListPage(TRequest& request, TReply& reply) {
  const auto page = AskedListPage(request);
  if (!page) return std::nullopt;  // no reply text at all
  SendCached(reply, service_.PollListReply(*page, TWebService::PollListPageSize, Variant(request)));
  return std::nullopt;
}

bool THttpServerVote::PollListAtOnce(TRequest& request, TReply& reply) {
  const auto page = AskedListPage(request);
  return page && SendKept(reply, service_.KeptPollListReply(*page, Variant(request)));
}

THttpServerVote::TPage THttpServerVote::PollPage(TRequest& request, TReply& reply) {
  const int32_t id = request.Params.Integer("PollID");
  if (id <= 0) return service_.BuildHomePage(Variant(request));
  const TPollState poll = service_.PollState(id);
  if (poll.NeedsLogin() && RequireLogin(request, reply, "Poll.htm?PollID=" + std::to_string(id)))
    return std::nullopt;
  return service_.BuildPollPage(id, poll, Variant(request), SiteUrl(request));
}

bool THttpServerVote::PollPageAtOnce(TRequest& request, TReply& reply) {
  // A poll that needs a login sends a visitor without one to log in, which
  // makes a session: a handler's work.
  const int32_t id = request.Params.Integer("PollID");
  const auto poll = id > 0 ? service_.KnownPollState(id) : std::nullopt;
  if (!poll || (poll->NeedsLogin() && IsOffline(request))) return false;
  WriteHtml(request, reply, service_.BuildPollPage(id, *poll, Variant(request), SiteUrl(request)),
            true);
  return true;
}

THttpServerVote::TPage THttpServerVote::StatsPage(TRequest& request, TReply&) {
  bool permitted = false;
  if (!IsOffline(request)) permitted = votes_.UserPermission(request.Session->UserID()) != 0;
  const int32_t id = request.Params.Integer("PollID");
  return service_.BuildStatsPage(id, service_.PollState(id), permitted, Variant(request));
}

THttpServerVote::TPage THttpServerVote::AboutPage(TRequest& request, TReply&) {
  return service_.AboutPage(Variant(request));
}

namespace {

// What the ballot and the statistics body are asked for: the poll (none
// when PollID is not above 0), the list type and the sort type (its low
// byte, as the pages take it).
struct TFragmentAsked {
  int32_t PollID;
  int ListType;
  TSortType Sort;
};

std::optional<TFragmentAsked> AskedFragment(const TRequest& request) {
  const TRequestParams& p = request.Params;
  const int32_t id = p.Integer("PollID");
  if (id <= 0) return std::nullopt;
  return TFragmentAsked{id, p.Integer("TargetListType"),
                        static_cast<TSortType>(static_cast<uint8_t>(p.Integer("TargetSortType")))};
}

}  // namespace

// The ballot and the statistics body go out as the page cache keeps them,
// already encoded.
THttpServerVote::TPage THttpServerVote::Ballot(TRequest& request, TReply& reply) {
  const auto asked = AskedFragment(request);
  if (!asked) return std::string("203");
  SendCached(reply,
             service_.LoadPollReply(asked->PollID, asked->ListType, asked->Sort, Variant(request)));
  OfferWork(asked->PollID, request, reply);
  return std::nullopt;
}

THttpServerVote::TPage THttpServerVote::StatsBody(TRequest& request, TReply& reply) {
  const auto asked = AskedFragment(request);
  if (!asked) return std::string("803");
  SendCached(reply, service_.StatsBody(asked->PollID, false, asked->Sort, Variant(request)));
  return std::nullopt;
}

bool THttpServerVote::BallotAtOnce(TRequest& request, TReply& reply) {
  const auto asked = AskedFragment(request);
  // The work's key is loaded by the first ballot a handler answers.
  if (!asked || !service_.Work().Ready()) return false;
  if (!SendKept(reply, service_.KeptLoadPollReply(asked->PollID, asked->ListType, asked->Sort,
                                                  Variant(request))))
    return false;
  OfferWork(asked->PollID, request, reply);
  return true;
}

void THttpServerVote::OfferWork(int32_t pollId, const TRequest& request, TReply& reply) {
  TWorkGate& work = service_.Work();
  reply.Headers.emplace_back(TWorkGate::ChallengeHeader,
                             work.Challenge(pollId, request.ClientAddress));
  reply.Cookies.push_back(std::string(TWorkGate::ShownCookie) + "=" + work.ShownStamp(pollId) +
                          "; Max-Age=86400");
  reply.Headers.emplace_back("Cache-Control", "no-store");
}

bool THttpServerVote::StatsBodyAtOnce(TRequest& request, TReply& reply) {
  const auto asked = AskedFragment(request);
  return asked && SendKept(reply, service_.KeptStatsBody(asked->PollID, false, asked->Sort,
                                                         Variant(request)));
}

bool THttpServerVote::SendKept(TReply& reply, TCachedPagePtr page) {
  if (!page) return false;
  SendCached(reply, std::move(page));
  return true;
}

void THttpServerVote::SendCached(TReply& reply, TCachedPagePtr page) {
  reply.ContentType = "text/html";
  // Shares the page's bytes; the page lives as long as the reply needs them.
  reply.Encoded = std::shared_ptr<const std::string>(page, &page->Encoded);
}

THttpServerVote::TPage THttpServerVote::Vote(TRequest& request, TReply& reply) {
  std::string receipt;
  TPage text = CastBallot(request, reply, receipt);
  // The ballot log's receipt of a ballot that counted (LogPages.h checks it).
  if (!receipt.empty()) reply.Headers.emplace_back("X-Ballot-Receipt", receipt);
  // Not recorded, the database did not answer: a failure for every client
  // (the script reads the code and asks the voter to try again).
  if (text && *text == TryAgainReply) {
    reply.Status = 503;
    reply.Headers.emplace_back("Retry-After", "5");
  }
  return text;
}

THttpServerVote::TPage THttpServerVote::CastBallot(TRequest& request, TReply& reply,
                                                   std::string& receipt) {
  // Only a form posts a ballot: a link or a picture on another site that
  // names this address must not vote for whoever opens it.
  if (request.Method != "POST") return std::string();
  // The ballot is the form's: fields in the address do not count.
  request.Params.KeepFirst(request.BodyParams);
  const int32_t id = request.Params.Integer("PollID");
  const TPollState poll = service_.PollState(id);
  TBallotMetrics& counted = TBallotMetrics::Get();
  if (poll.ReadFailed) {
    counted.Unavailable.Add();
    return std::string(TryAgainReply);
  }
  if (!poll.Online() || poll.Closed(service_.NowJulian())) {
    counted.Closed.Add();
    return std::string(poll.Online() ? TWebService::ClosedPollReply : "804");
  }
  // Ballots are serialised under the vote database's lock by the page
  // engine's vote writer, which also shares the commits between them.
  request.Params.Set("IP", request.ClientAddress);
  // What the signals of a bought ballot read (BallotSignals.h).
  request.Params.Set("Agent", std::to_string(AgentHash(request.Raw ? request.Raw->UserAgent : "")));
  request.Params.Set("Shown", std::to_string(service_.Work().ShownSeconds(
                                  id, CookieValue(request.Cookies, TWorkGate::ShownCookie))));
  auto userOf = [&] {
    const int64_t uid = SessionUserID(request);
    return static_cast<int32_t>(uid <= INT32_MAX ? uid : 0);
  };
  if (poll.NeedsLogin()) {
    if (RequireLogin(request, reply,
                     "Poll.htm?PollID=" + request.Params.Value("PollID").value_or("")))
      return std::nullopt;
    return service_.PostVote(userOf(), request.Params, nullptr, &receipt);
  }
  if (!IsOffline(request)) return service_.PostVote(userOf(), request.Params, nullptr, &receipt);
  TWebService::TGuestBallot guest{request.Cookies, CountedAddress(request.ClientAddress), {}};
  std::string text = service_.PostVote(0, request.Params, &guest, &receipt);
  if (!guest.SetCookie.empty()) reply.Cookies.push_back(std::move(guest.SetCookie));
  return text;
}

THttpServerVote::TPage THttpServerVote::Health(TRequest&, TReply& reply) {
  const bool answers = votes_.Answers();
  reply.Status = answers ? 200 : 503;
  reply.ContentType = "text/plain; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = answers ? "ok\n" : "unavailable\n";
  reply.Headers.emplace_back("Cache-Control", "no-store");
  return std::nullopt;
}

THttpServerVote::TPage THttpServerVote::LogPage(TRequest& request, TReply& reply) {
  const TLogAnswer answer =
      LogAnswer(service_.Ledger(), votes_, AsciiLower(std::string_view(request.Path).substr(5)),
                request.Params);
  reply.Status = answer.Status;
  reply.ContentType = "application/json; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = answer.Json;
  reply.Headers.emplace_back("Cache-Control", answer.CacheControl);
  // Public data that any observer's page may check.
  reply.Headers.emplace_back("Access-Control-Allow-Origin", "*");
  return std::nullopt;
}

THttpServerVote::TPage THttpServerVote::LivePage(TRequest& request, TReply& reply) {
  LiveAtOnce(request, reply);
  return std::nullopt;
}

bool THttpServerVote::LiveAtOnce(TRequest& request, TReply& reply) {
  reply.TextAsIs = true;
  reply.ContentType = "text/plain; charset=utf-8";
  const auto id = ParseInteger(std::string_view(request.Path).substr(6));
  if (!id || *id < 1 || *id > INT32_MAX) {
    reply.Status = 404;
    return true;
  }
  if (request.Method != "GET") {  // HEAD would hold a stream nobody reads
    reply.Status = 405;
    reply.Headers.emplace_back("Allow", "GET");
    return true;
  }
  TLiveFeed::TWatch watch =
      live_.Watch(static_cast<int32_t>(*id), request.Raw ? request.Raw->LastEventId : "");
  if (!watch.Stream) {
    reply.Status = 503;
    reply.Headers.emplace_back("Retry-After", "5");
    reply.Text = "too many live viewers; try again shortly\n";
    return true;
  }
  reply.Stream = std::move(watch.Stream);
  reply.Text = std::move(watch.First);
  return true;
}

THttpServerVote::TPage THttpServerVote::LiveScreen(TRequest& request, TReply& reply) {
  const int32_t id = request.Params.Integer("PollID");
  const TPollState state = id > 0 ? service_.PollState(id) : TPollState{};
  if (!state.Found) {
    reply.Status = 404;
    return std::string("<!DOCTYPE html><html><body><p>没有这个投票。</p></body></html>");
  }
  TPoll poll;
  votes_.ReadPoll(id, stByVotes, poll);
  const double now = service_.NowJulian();
  const std::string site = SiteUrl(request);
  const std::string qr = site.empty()
                             ? std::string()
                             : service_.QrSvg(site + "/Poll.htm?PollID=" + std::to_string(id));
  reply.Headers.emplace_back("Cache-Control", "no-store");
  TLiveOptions options = LiveOptionsOf(request.Params);
  options.Withheld = CountsHidden(poll, now);  // nothing of them in the page
  return LivePageHtml(poll, state.Online() && !state.Closed(now), options, qr);
}

THttpServerVote::TPage THttpServerVote::LiveAsset(TRequest& request, TReply& reply) {
  LiveAssetAtOnce(request, reply);
  return std::nullopt;
}

bool THttpServerVote::LiveAssetAtOnce(TRequest& request, TReply& reply) {
  const bool script = AsciiLower(request.Path) == "/live.js";
  reply.ContentType = script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = std::string(script ? LiveScriptText() : LiveStyleText());
  reply.Headers.emplace_back("Cache-Control", "public, max-age=300");
  return true;
}

std::optional<TLiveFeed::TShown> THttpServerVote::LiveShown(int32_t pollId) {
  const TPollState state = service_.PollState(pollId);
  if (state.ReadFailed) throw std::runtime_error("the vote database does not answer");
  if (!state.Found) return std::nullopt;
  TPoll poll;
  votes_.ReadPoll(pollId, stByVotes, poll);
  if (poll.PollID <= 0) throw std::runtime_error("the poll could not be read");
  const double now = service_.NowJulian();
  TLiveFeed::TShown shown;
  shown.Open = state.Online() && !state.Closed(now);
  // What the statistics page keeps back, the stream keeps back too.
  shown.Hidden = CountsHidden(poll, now);
  if (shown.Hidden) return shown;
  for (const TPollTarget& t : poll.Targets) {
    shown.Total += t.VoteCount;
    if (t.VoteCount > 0) shown.Counts[t.TargetID] = t.VoteCount;
  }
  return shown;
}

THttpServerVote::TPage THttpServerVote::WorkChallenge(TRequest& request, TReply& reply) {
  if (request.Method != "POST") return std::string();
  reply.Headers.emplace_back("Cache-Control", "no-store");
  return service_.Work().Challenge(static_cast<int32_t>(request.Params.Integer("PollID")),
                                   request.ClientAddress);
}

bool THttpServerVote::WorkChallengeAtOnce(TRequest& request, TReply& reply) {
  // Once the key is loaded a challenge takes a few microseconds and no
  // database: answered on the network thread.
  if (request.Method != "POST" || !service_.Work().Ready()) return false;
  WriteHtml(request, reply, *WorkChallenge(request, reply), false);
  return true;
}

THttpServerVote::TPage THttpServerVote::WorkScript(TRequest& request, TReply& reply) {
  WorkScriptAtOnce(request, reply);
  return std::nullopt;
}

bool THttpServerVote::WorkScriptAtOnce(TRequest&, TReply& reply) {
  for (auto& [name, value] : reply.Headers)
    if (name == "Content-Security-Policy") value = kWorkerContentSecurity;
  reply.ContentType = "text/javascript; charset=utf-8";
  reply.TextAsIs = true;
  reply.Text = std::string(WorkScriptText());
  return true;
}

namespace {

// The text without its control characters (a path may carry "%00").
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

}  // namespace

void THttpServerVote::StaticFile(TRequest& request, TReply& reply) {
  const std::string name = AsciiLower(request.Path.size() > 1 ? request.Path.substr(1) : "");
  const auto file = service_.ResolveFile(name, Variant(request));
  if (!file.empty()) {
    // A file both template sets have (their style sheets) is another file
    // for phones: shared caches must keep the two apart.
    const TSiteVariant other =
        Variant(request) == TSiteVariant::Mobile ? TSiteVariant::Desktop : TSiteVariant::Mobile;
    if (service_.HasMobilePages() && service_.ResolveFile(name, other) != file) MarkVariant(reply);
    reply.File = file;
    reply.ContentDisposition = "inline";
    return;
  }
  WriteHtml(request, reply,
            BuildPlainPage(service_.SiteName(),
                           "<table width=100% height=100%><tr><td align=center "
                           "valign=middle><table><tr><td><H1>HTTP 404 - "
                           "未找到文件</H1>您要查看的网页文件“" +
                               HtmlEscape(Printable(request.Path)) +
                               "”可能已被删除、名称已被更改，或者暂时不可用。</td></tr></"
                               "table><br><br><br><br></td></tr></table>"),
            false);
}

}  // namespace quorin
