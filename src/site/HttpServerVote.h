// THttpServerVote: the voting site's HTTP host. Adds to THttpServerBase the
// request router (CommandGet), the visitor sessions and their expiry, and
// the client script file written at every start and emptied at every stop.
//
// Threads: as THttpServerBase. The router takes no database lock: ballots are
// serialised under the vote database's lock by the page engine's vote writer.
#pragma once

#include <condition_variable>
#include <optional>
#include <string_view>
#include <thread>

#include "LiveFeed.h"
#include "PhoneBrowser.h"
#include "SharedLogins.h"
#include "WebService.h"
#include "core/Config.h"
#include "http/AddressQuota.h"
#include "http/AttemptGuard.h"
#include "http/HttpMetrics.h"
#include "http/HttpServer.h"
#include "http/PasswordSlots.h"

namespace quorin {

class THttpServerVote : public THttpServerBase {
 public:
  // The engine and the database must outlive the host. countConnections:
  // whether the connection count reaches the callback.
  THttpServerVote(TWebService& service, TDBQuorin& votes, bool countConnections);
  ~THttpServerVote() override;

  // Session operations of the router (public for tests).
  // Whether the request comes without a logged-in session.
  bool IsOffline(const TRequest& request) const;
  // Sends a visitor who is not logged in to "Login.htm", the session
  // remembering `url` (the visitor's own session, or a new one when the
  // visitor brings none); false (nothing done) for a logged-in visitor.
  bool RequireLogin(TRequest& request, TReply& reply, const std::string& url);

  TSessionStore& Sessions() { return sessions_; }
  // The cookie that names a visitor's session.
  static constexpr const char* SessionCookie = "IDHTTPSESSIONID";
  // Sets the session's cookie with the reply.
  static void SendSessionCookie(TReply& reply, const TSession& session) {
    reply.Cookies.push_back(std::string(SessionCookie) + "=" + session.Id());
  }
  // Logs out every visitor logged in as that user (an account the
  // administrator disabled or deleted). Any thread.
  void EndSessionsOf(int64_t userId);

  // Failed logins allowed before the next attempt must wait: per user name
  // from one client address (so that nobody can lock an owner out of an
  // account from elsewhere), and per client address (far more, since many
  // voters may share one).
  static constexpr int FreeLoginFailuresPerName = 5;
  static constexpr int FreeLoginFailuresPerAddress = 100;
  // Password checks and hashes (slow on purpose) under way at most, shared
  // fairly between addresses (PasswordSlots.h): an address holds at most
  // PasswordWorkPerAddress places, running or waiting; a login,
  // registration or profile change waits up to PasswordWorkWait for a slot,
  // else is told to try later. The running and waiting ones together take
  // at most 16 of the MaxConnections handler threads.
  // Live streams held at most (each an open connection), unless set
  // (Config.ini's MaxLiveStreams).
  static constexpr size_t MaxLiveStreams = TConfig::DefaultMaxLiveStreams;
  static constexpr int MaxPasswordWork = 8;
  static constexpr int PasswordWorkPerAddress = 2;
  static constexpr int MaxPasswordWaiting = 8;
  static constexpr std::chrono::milliseconds PasswordWorkWait{5000};
  TPasswordSlots& PasswordSlots() { return passwordSlots_; }
  // The most live streams held at once (MaxLiveStreams unless set); any thread.
  void SetMaxLiveStreams(size_t most) { live_.SetMaxStreams(most); }
  size_t LiveStreams() const { return live_.Streams(); }
  // Accounts one client address may register in an hour (0: no limit).
  void SetRegistrationsPerHour(int limit) { registrations_.SetLimit(limit); }
  int RegistrationsPerHour() const { return registrations_.Limit(); }

  // The router: public so tests can drive it without a socket.
  void CommandGet(TRequest& request, TReply& reply) override;
  // The home page, the poll page, the poll list, the ballot and the
  // statistics body when the caches hold what they need (the pages most
  // asked for), on the network thread.
  bool CommandGetAtOnce(TRequest& request, TReply& reply) override;

 protected:
  void ServerException(const std::string& message) override;
  std::shared_ptr<TSession> FindSession(const std::string& id, const std::string& address,
                                        bool atOnce) override;
  void BeforeStart() override;
  void AfterStop() override;

 private:
  // A route's reply text, or nothing when the handler answered itself.
  using TPage = std::optional<std::string>;
  // One document name of the site (lower case) and its handler.
  struct TRoute {
    std::string_view Name;
    TPage (THttpServerVote::*Handler)(TRequest& request, TReply& reply);
    bool FillFrame;  // whether "#顶部导航#" and "#用户信息#" are filled in
    // Answers from memory alone when it can (see CommandGetAtOnce); false:
    // the handler must. None for most.
    bool (THttpServerVote::*AtOnce)(TRequest& request, TReply& reply) = nullptr;
  };
  static const TRoute* FindRoute(const TRequest& request);
  // The class its requests are counted under in the metrics (few, so that
  // the series stay few); "static" for none.
  static const char* RouteClass(const TRoute* route);

  bool HomeAtOnce(TRequest& request, TReply& reply);
  bool PollPageAtOnce(TRequest& request, TReply& reply);
  bool PollListAtOnce(TRequest& request, TReply& reply);
  bool BallotAtOnce(TRequest& request, TReply& reply);
  bool StatsBodyAtOnce(TRequest& request, TReply& reply);

  TPage Home(TRequest& request, TReply& reply);
  TPage PollListPage(TRequest& request, TReply& reply);
  TPage PollPage(TRequest& request, TReply& reply);
  TPage StatsPage(TRequest& request, TReply& reply);
  TPage AboutPage(TRequest& request, TReply& reply);
  TPage Ballot(TRequest& request, TReply& reply);
  TPage StatsBody(TRequest& request, TReply& reply);
  // Visitor accounts (AccountRoutes.cpp).
  TPage LoginPage(TRequest& request, TReply& reply);
  TPage RegisterPage(TRequest& request, TReply& reply);
  TPage UserInfoPage(TRequest& request, TReply& reply);
  TPage VoteHistoryPage(TRequest& request, TReply& reply);
  TPage AuthorizeUser(TRequest& request, TReply& reply);
  TPage UserRegister(TRequest& request, TReply& reply);
  TPage UpdateUserInfo(TRequest& request, TReply& reply);
  TPage UserVoteList(TRequest& request, TReply& reply);
  TPage Logout(TRequest& request, TReply& reply);
  TPage TargetDetail(TRequest& request, TReply& reply);
  TPage UserDetail(TRequest& request, TReply& reply);
  // Reads and checks the registration (or profile) form over `profile`:
  // "" when `profile` and `password` are set, else the reply code that
  // refuses it.
  std::string ProfileFromForm(const TRequest& request, bool registration, TUserProfile& profile,
                              std::string& password);
  // The logged-in visitor's user number; 0 for a guest.
  int64_t SessionUserID(const TRequest& request) const;
  // Gives the visitor a new session logged in as the user (the old one, if
  // any, is discarded: its id may be known to others) and answers the
  // address to go to: the page the login was asked for, else the home page.
  std::string LogIn(TRequest& request, TReply& reply, int64_t userId, const std::string& userName);
  TPage Vote(TRequest& request, TReply& reply);
  // Vote's reply before its status; `receipt`: the ballot log's, when it counted.
  TPage CastBallot(TRequest& request, TReply& reply, std::string& receipt);
  // "/healthz", for load balancers: 200 "ok" when the vote database
  // answers, 503 otherwise; plain text, never cached.
  TPage Health(TRequest& request, TReply& reply);
  // The ballot's reply ("LoadPoll") carries the challenge its ballot owes
  // now (header TWorkGate::ChallengeHeader, empty for none) and the signed
  // time it was shown (cookie TWorkGate::ShownCookie): the page's script
  // needs no request of its own for either. Never cached.
  void OfferWork(int32_t pollId, const TRequest& request, TReply& reply);
  // "/BallotWork" (POST, PollID; 0 for a registration): a work challenge
  // for the visitor, or "" while nothing is owed (WorkGate.h); for a new
  // one after the site refused a ballot's work, and for registrations.
  // Never cached.
  // "/log/{poll}/…": the ballot log's pages (LogPages.h).
  TPage LogPage(TRequest& request, TReply& reply);
  // "/live/{poll}" (GET): the poll's live counts as an event stream
  // (LiveFeed.h), answered at once; 503 with Retry-After when the most
  // streams are held.
  TPage LivePage(TRequest& request, TReply& reply);
  bool LiveAtOnce(TRequest& request, TReply& reply);
  // "/Live.htm?PollID=N": the presentation page (LivePage.h); 404 for no
  // such poll. "/Live.js", "/Live.css": its script and style sheet.
  TPage LiveScreen(TRequest& request, TReply& reply);
  TPage LiveAsset(TRequest& request, TReply& reply);
  bool LiveAssetAtOnce(TRequest& request, TReply& reply);
  // What a live stream shows of the poll now; none for no such poll;
  // raises when the database does not answer.
  std::optional<TLiveFeed::TShown> LiveShown(int32_t pollId);
  TPage WorkChallenge(TRequest& request, TReply& reply);
  bool WorkChallengeAtOnce(TRequest& request, TReply& reply);
  // "/BallotWork.js": the worker that solves it.
  TPage WorkScript(TRequest& request, TReply& reply);
  bool WorkScriptAtOnce(TRequest& request, TReply& reply);
  // The two versions of the site (PhoneBrowser.h): the visitor's, the
  // address of the other one for the page's switch link ("" for none), the
  // switch itself ("View?To=mobile|desktop&Back=page": the visitor's choice
  // kept in a cookie for a year, then back to that page of the site).
  TSiteVariant VariantOf(const TRequest& request) const;
  // The version the router chose for the request (kept in TRequest::View).
  static TSiteVariant Variant(const TRequest& request) {
    return static_cast<TSiteVariant>(request.View);
  }
  std::string OtherVersionLink(const TRequest& request) const;
  TPage SwitchView(TRequest& request, TReply& reply);
  void MarkVariant(TReply& reply) const;
  // Whether the request came on a load balancer's own connection and is
  // not its health check (refused, 403).
  static bool ProxysOwn(const TRequest& request, const TRoute* route);
  // The site's own address as the visitor reached it ("https://host:port"),
  // for the link preview's absolute addresses; "" when the Host header
  // is missing or not a plain host.
  static std::string SiteUrl(const TRequest& request);
  void StaticFile(TRequest& request, TReply& reply);
  static void SendCached(TReply& reply, TCachedPagePtr page);
  // SendCached when the cache kept a page; false when it kept none.
  static bool SendKept(TReply& reply, TCachedPagePtr page);
  void WriteHtml(const TRequest& request, TReply& reply, std::string text, bool fillFrame);
  void StartExpiry();
  void StopExpiry();

  TWebService& service_;
  TDBQuorin& votes_;
  TSessionStore sessions_;
  TSharedLogins logins_;  // the logins other servers of the database see
  TAttemptGuard nameGuard_{FreeLoginFailuresPerName};
  TLoginMetrics loginMetrics_{"site"};
  TAttemptGuard addressGuard_{FreeLoginFailuresPerAddress};
  TPasswordSlots passwordSlots_{MaxPasswordWork, PasswordWorkPerAddress, MaxPasswordWaiting,
                                PasswordWorkWait};
  TAddressQuota registrations_{std::chrono::hours(1), TConfig::DefaultRegistrationsPerHour};
  TLiveFeed live_{[this](int32_t poll) { return LiveShown(poll); }, MaxLiveStreams};
  std::thread expiry_;
  std::mutex expiryMutex_;
  std::condition_variable expiryWake_;
  bool expiryStop_ = false;
};

}  // namespace quorin
