// TWebService: the page engine of the voting site. Keeps the page templates
// of the template store in memory, fills placeholders, maps request paths to
// files, and builds the site's pages and fragments (home page and poll list,
// poll page and ballot, statistics) and records ballots.
//
// Threads: the builders run on the host's handler threads, several at once,
// and read the vote database without its lock. The Kept… and Known… forms
// run on the network threads as well (kept pages are answered at once
// there): they never read the database or a file. The page cache and the
// online polls are thread-safe; the templates held in memory change only in
// ReloadTemplates (run before the host listens). PostVote hands the ballot
// to the vote writer, which records it under the vote database's lock.
// Texts are UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "GuestVoteGuard.h"
#include "OnlinePolls.h"
#include "PageCache.h"
#include "PhoneBrowser.h"
#include "VoteClaim.h"
#include "VoteWriter.h"
#include "WorkGate.h"
#include "core/Config.h"
#include "core/DateTime.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/UserAccounts.h"
#include "http/FileLookup.h"
#include "http/RequestParams.h"
#include "ledger/BallotLedger.h"

namespace quorin {

// What the page frame shows of the visitor: online (a live session whose
// status is not "Offline") with its user name, or not.
struct TVisitor {
  bool Online = false;
  std::string UserName;
};

class TWebService {
 public:
  using TClock = std::function<TDateTime()>;
  // The reply to a ballot sent after the poll's closing time ("804" is the
  // one of a poll taken off line).
  static constexpr const char* ClosedPollReply = "806";
  // The statistics' reply while a poll's counts wait for its end.
  static constexpr const char* ResultsLaterReply = "807";
  // What an ended poll's ballot says in place of its buttons.
  static constexpr const char* EndedText = "投票已结束";
  // The site's name in page titles when none is set (SetSiteName).
  static constexpr const char* DefaultSiteName = "Varneq投票在线";
  // The statistics list at most this many voters of a target (the newest),
  // and this many in all, with a line saying how many more there are.
  static constexpr int MaxVotersPerTarget = 1000;
  static constexpr int MaxVotersPerPage = 20000;
  static constexpr size_t PageCacheBytes = 64u << 20;
  static constexpr int StatsBuilders = 3;

  // The databases must outlive the engine. clock: local time (tests pass
  // their own).
  TWebService(TDBQuorin& votes, TDBMisc& templates, std::filesystem::path webFolder,
              std::string templateName, TSiteOptions options = {}, TClock clock = {});

  // ---- state ----
  // The desktop pages' template set; the mobile pages' set (the set of
  // that name in the template store; "" for none) is set apart, from the
  // next ReloadTemplates.
  const std::string& TemplateName() const { return templateName_; }
  void SetMobileTemplateName(std::string name) { mobileTemplateName_ = std::move(name); }
  // The name the pages give the site ("" for DefaultSiteName, with the
  // pages exactly as they always were), from the next ReloadTemplates.
  void SetSiteName(std::string name) { siteName_ = std::move(name); }
  // DefaultSiteName or the name set, as the pages in force show it.
  const std::string& SiteName() const { return shownSiteName_; }
  // Whether the mobile pages are there: a mobile set named and all its
  // pages found at the last ReloadTemplates. Without them every visitor
  // gets the desktop pages.
  bool HasMobilePages() const { return hasMobile_; }
  void SetTemplateName(std::string name);
  const std::filesystem::path& WebFolder() const { return webFolder_; }
  std::filesystem::path TemplateFolder() const;
  // The folder of the set a variant's pages come from.
  std::filesystem::path TemplateFolder(TSiteVariant variant) const;
  int32_t HomePollID() const { return homePollID_.load(); }
  void ResetHomePoll() { homePollID_ = 0; }
  // Makes the home address redirect to poll `id` (the console's set-home
  // command; 0: the home page again). Any thread.
  void SetHomePoll(int32_t id) { homePollID_ = id; }

  // The guest-vote guard: an anonymous visitor's second ballot on a poll
  // within `intervalMinutes` (0: no limit) is refused, recognised by the
  // browser's claim cookie (VoteClaim.h) and, with `byAddress`, by the address too. Any
  // thread; takes effect at once.
  void SetGuestVoteRules(int intervalMinutes, bool byAddress);
  int GuestVoteInterval() const { return guestInterval_.load(); }
  bool GuestVoteByAddress() const { return guestByAddress_.load(); }

  // The work that anonymous ballots and registrations pay (WorkGate.h).
  TWorkGate& Work() { return work_; }
  const TVoteWriter& Writer() const { return *writer_; }

  // The ballot log's builder, whose heads and proofs the site serves (null:
  // none; the log's pages then answer 503). Set before the host listens; it
  // outlives the engine.
  void SetLedger(const TBallotLedger* ledger) { ledger_ = ledger; }
  // How a QR code of an address is drawn (SVG), for the presentation page;
  // set once before the site starts. Without one the page has none.
  void SetQrSvgMaker(std::function<std::string(const std::string&)> maker) {
    qrSvg_ = std::move(maker);
  }
  std::string QrSvg(const std::string& address) const { return qrSvg_ ? qrSvg_(address) : ""; }
  const TBallotLedger* Ledger() const { return ledger_; }

  // Whether visitors may register (the guests' navigation bar then links
  // the registration page). Any thread; takes effect at once.
  bool AllowRegister() const { return allowRegister_.load(); }
  void SetAllowRegister(bool allow) { allowRegister_ = allow; }

  // Recomputes the template folder, then the navigation bars, the cached
  // templates and their titles, of both variants. Run before the host
  // listens.
  void ReloadTemplates();
  std::string LoadTemplate(std::string_view fileName);
  // The pages of a variant (Desktop unless the mobile pages are there).
  const std::string& AboutPage(TSiteVariant v = TSiteVariant::Desktop) const {
    return Pages(v).AboutPage;
  }
  const std::string& LoginPage(TSiteVariant v = TSiteVariant::Desktop) const {
    return Pages(v).LoginPage;
  }
  // The login page with, inside its form, why the visitor was sent there
  // (forPoll: a poll that takes only logged-in voters) and the way to
  // register while registration is open.
  std::string LoginPageFor(TSiteVariant v, bool forPoll) const;
  const std::string& RegisterPage(TSiteVariant v = TSiteVariant::Desktop) const {
    return Pages(v).RegisterPage;
  }

  // The page frame: "#顶部导航#" and "#用户信息#" filled for the visitor
  // (and the mobile pages' "#切换版本#"), with the variant's navigation.
  // otherVersion, when not empty: the address that switches to the other
  // version of the site (a mobile page always has one; a desktop page has
  // one for phones only, so the desktop pages of other browsers keep their
  // bytes).
  std::string FillFrame(std::string_view page, const TVisitor& visitor,
                        TSiteVariant v = TSiteVariant::Desktop,
                        std::string_view otherVersion = {}) const;

  // The file a lower-cased request path (without its leading "/") names in
  // the variant's template folder, else (mobile) in the desktop one, else
  // in the web folder; empty when none. A thumbnail not made yet
  // (ThumbnailName.h) is its picture.
  std::filesystem::path ResolveFile(std::string_view path, TSiteVariant v = TSiteVariant::Desktop);

  // ---- poll state ----
  // Now (the engine's clock) as a Julian day number, for closing times.
  double NowJulian() const { return clock_() + JulianDayOfDateTimeZero; }
  TPollState PollState(int32_t id);
  bool IsPollActive(int32_t id);
  bool PollNeedsLogin(int32_t id);
  void SetPollActive(int32_t id, int value);

  // ---- pages ----
  // Every builder takes the variant last (Desktop when left out); the
  // mobile fragments are kept apart from the desktop ones.
  std::string BuildHomePage(TSiteVariant v = TSiteVariant::Desktop) const;
  // The poll list (Get_Polls_PageIndex), `size` polls a page; the page
  // number is brought into the pages there are. Kept like the ballot when
  // it shows no intro picture (those depend on the files) and the site's
  // page size is asked, until a closing time on it passes.
  static constexpr int PollListPageSize = 30;
  std::string BuildPollList(int page, int size, TSiteVariant v = TSiteVariant::Desktop) {
    return PollListReply(page, size, v)->Html;
  }
  TCachedPagePtr PollListReply(int page, int size, TSiteVariant v = TSiteVariant::Desktop);
  TCachedPagePtr KeptPollListReply(int page, TSiteVariant v = TSiteVariant::Desktop);
  // How many polls are online (kept while the vote database is unchanged).
  int64_t OnlinePollCount() { return onlinePolls_.Total(); }
  std::string BuildPollPage(int32_t id);
  // siteUrl ("https://host", no trailing "/"): where the link-preview tags
  // point (Open Graph, "#分享信息#"); "" leaves the picture out.
  std::string BuildPollPage(int32_t id, const TPollState& poll,
                            TSiteVariant v = TSiteVariant::Desktop,
                            std::string_view siteUrl = {}) const;
  void BuildBallot(int32_t id, int listType, TPoll& poll, TSortType sortType,
                   TSiteVariant v = TSiteVariant::Desktop);
  // The ballot (LoadPoll) and the statistics body (LoadPollStats), with
  // their bytes as sent; the Build… forms give the text alone.
  TCachedPagePtr LoadPollReply(int32_t id, int listType, TSortType sortType,
                               TSiteVariant v = TSiteVariant::Desktop);
  TCachedPagePtr StatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                           TSiteVariant v = TSiteVariant::Desktop);
  // The same when the page cache holds it for the vote database as it is,
  // else null; never reads the database (a network thread may ask).
  TCachedPagePtr KeptLoadPollReply(int32_t id, int listType, TSortType sortType,
                                   TSiteVariant v = TSiteVariant::Desktop) const;
  TCachedPagePtr KeptStatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                               TSiteVariant v = TSiteVariant::Desktop) const;
  // OnlinePollCount and PollState when known without reading the database.
  std::optional<int64_t> KnownOnlinePollCount() { return onlinePolls_.KnownTotal(); }
  std::optional<TPollState> KnownPollState(int32_t id) { return onlinePolls_.KnownState(id); }
  // Lets the caches see writes another program made to the vote database
  // (once a second is enough: the lock file keeps other programs away).
  void CheckOutsideWrites() { votes_.CheckOutsideWrites(); }
  std::string BuildLoadPollReply(int32_t id, int listType, TSortType sortType,
                                 TSiteVariant v = TSiteVariant::Desktop) {
    return LoadPollReply(id, listType, sortType, v)->Html;
  }
  std::string BuildStatsPage(int32_t id, bool showCountdown);
  std::string BuildStatsPage(int32_t id, const TPollState& poll, bool showCountdown,
                             TSiteVariant v = TSiteVariant::Desktop) const;
  std::string BuildStatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                             TSiteVariant v = TSiteVariant::Desktop) {
    return StatsBody(id, autoRefresh, sortType, v)->Html;
  }
  // ---- visitor accounts (AccountPages.cpp); user texts are escaped ----
  // The profile page filled from the visitor's row.
  std::string BuildUserInfoPage(const TUserProfile& profile,
                                TSiteVariant v = TSiteVariant::Desktop) const;
  const std::string& VoteHistoryPage(TSiteVariant v = TSiteVariant::Desktop) const {
    return Pages(v).VoteHistory;
  }
  // A page of the visitor's votes (the polls voted in, the latest first)
  // with the pager; a line saying there are none when there are none.
  std::string BuildUserVoteList(int64_t userId, int page, int size,
                                TSiteVariant v = TSiteVariant::Desktop);
  // The overlays: a target of an online poll, a registered voter; "" when
  // there is no such target or user.
  std::string BuildTargetDetail(int64_t pollId, int64_t targetId,
                                TSiteVariant v = TSiteVariant::Desktop);
  std::string BuildUserDetail(int64_t userId, TSiteVariant v = TSiteVariant::Desktop);

  // Fragments kept by the page cache (tests).
  size_t CachedPageCount() const { return pages_.Count(); }

  // Records one ballot (under the vote database's lock, with group commit:
  // see VoteWriter.h) and returns once it is on disk: "您的投票：" + the
  // chosen names, the refusal naming the earlier choice, or "" when nothing
  // was recorded (no parameters, poll offline or missing, any error: then
  // the ballot is undone and the error logged). The caller must not hold
  // the vote database's lock.
  // guest: for an anonymous ballot while the guest-vote guard is on (else
  // ignored). A ballot is refused with "您已投票，请在N分钟后再投。" when the
  // browser's claim cookie for the poll, or (counting by address) its
  // address, voted on the poll within the interval; a recorded ballot
  // claims both and gives the browser its new claim cookie.
  struct TGuestBallot {
    std::string Cookies;    // the request's Cookie header
    std::string Address;    // the visitor's address
    std::string SetCookie;  // out: "QuorinVote<P>=…; Max-Age=N" once recorded
  };
  std::string PostVote(int32_t userId, const TRequestParams& params, TGuestBallot* guest = nullptr,
                       std::string* receipt = nullptr);

 private:
  // One variant's templates, held in memory, and what is made of them.
  struct TPageSet {
    std::string Name;  // the set in the template store
    std::string OnlineNavigation, OfflineNavigation, RegisterLink;
    std::string Home, Poll, Stats, About, AboutPage, Login, LoginPage, Register, RegisterPage;
    std::string UserInfo, VoteHistory;
  };
  // The set a variant's pages come from.
  const TPageSet& Pages(TSiteVariant v) const { return ShowsMobile(v) ? mobile_ : desktop_; }
  void BuildNavigation();
  const TVoteClaim& Claims();
  void LoadGuestVoteKey();
  TBallotResult PostGuestVote(TBallot ballot, int interval, TGuestBallot& guest);
  // Loads the set's eight templates; false when one is missing.
  bool LoadTemplates(TPageSet& set);
  void ApplyTitles(TPageSet& set) const;
  // The start of every page title: the site's name and " - ".
  std::string TitlePrefix() const { return shownSiteName_ + " - "; }
  // The ballot's rules for the client script, as attributes of its buttons'
  // box: data-max, the most choices; data-again, the minutes before this
  // visitor may vote again (0 at once, -1 never).
  std::string BallotRules(const TPoll& poll) const;
  // hidden: without counts (CountsHidden); ended: the choices disabled.
  std::string BallotTargets(const TPoll& poll, TSortType sortType, bool hidden, bool ended) const;
  std::string MakeStatsBody(int32_t id, bool autoRefresh, TSortType sortType, TSiteVariant v);
  std::string StatsTarget(const TPoll& poll, const TPollTarget& t, int k, int& budget) const;
  // "已作废 N 票（最近一次 …，未计入以下票数）" while the poll has voided
  // votes (VoidedVotes.h); "" otherwise.
  std::string VoidedNote(int32_t pollId) const;
  // The voters a target's block lists: the newest first, at most
  // MaxVotersPerTarget and what is left of the page's budget (taken from
  // it); `more`: how many it leaves out.
  std::vector<TVoterRow> ListedVoters(const TPoll& poll, const TPollTarget& t, int& budget,
                                      int64_t& more) const;
  // The page cache's keys of the fragments; none for a variant that is
  // built each time.
  std::optional<TPageCache::TKey> BallotKey(int32_t id, int listType, TSortType sortType,
                                            TSiteVariant v) const;
  std::optional<TPageCache::TKey> StatsKey(int32_t id, bool autoRefresh, TSortType sortType,
                                           TSiteVariant v) const;
  std::optional<TPageCache::TKey> PollListKey(int64_t current, int size, TSiteVariant v) const;
  // Whether a variant gets the mobile pages (asked for, and there).
  bool ShowsMobile(TSiteVariant v) const { return v == TSiteVariant::Mobile && hasMobile_; }
  // What a variant's fragments are kept under: 1 for the mobile ones.
  uint8_t LookKey(TSiteVariant v) const { return ShowsMobile(v) ? 1 : 0; }
  // The text of list page `current` of `pages` showing `polls`; the moment
  // it turns, and whether it depends on the files, come back too.
  std::string MakePollList(int64_t current, int64_t pages, const std::vector<TPoll>& polls,
                           double& validUntil, bool& usesFiles);
  // Whether a poll's intro picture is there to show; a list naming one
  // depends on the files (`usesFiles` set).
  bool HasIntroImage(const std::string& image, bool& usesFiles);

  // The mobile pages' fragments (MobilePages.cpp): the same content in one
  // column of cards, with the element names the browser script reads.
  std::string MobileBallot(const TPoll& poll, int listType, TSortType sortType, bool hidden,
                           bool ended) const;
  std::string MobileStatsBody(const TPoll& poll);
  std::string MobilePollList(int64_t current, int64_t pages, const std::vector<TPoll>& polls,
                             double& validUntil, bool& usesFiles);
  // A vote history's receipt: a link to the poll's statistics page, where
  // it is checked against the ballot log; "" for none.
  static std::string ReceiptLink(const TUserVote& vote);
  std::string MobileVoteList(const std::vector<TUserVote>& votes, int64_t current,
                             int64_t pages) const;
  static std::string MobileTargetDetail(const TTargetDetail& t);
  static std::string MobileUserDetail(const TUserDetail& u);
  // The variant's frame values.
  std::string FrameUser(const TVisitor& visitor, TSiteVariant v,
                        std::string_view otherVersion) const;

  TDBQuorin& votes_;
  TDBMisc& templates_;
  std::filesystem::path webFolder_;
  std::string templateName_;
  std::string mobileTemplateName_;
  std::string siteName_;
  std::string shownSiteName_ = DefaultSiteName;
  std::atomic<bool> hasMobile_{false};
  TSiteOptions options_;
  TClock clock_;
  std::atomic<int32_t> homePollID_{0};
  std::atomic<bool> allowRegister_{true};
  std::atomic<int> guestInterval_{0};
  std::atomic<bool> guestByAddress_{false};
  TGuestVoteGuard guestGuard_{votes_};
  std::once_flag claimsLoaded_;
  std::unique_ptr<TVoteClaim> claims_;  // see Claims()
  TWorkGate work_{votes_};
  std::function<std::string(const std::string&)> qrSvg_;
  const TBallotLedger* ledger_ = nullptr;
  TFileLookup files_;

  // Ballots, statistics bodies and poll list pages already built (see
  // PageCache.h).
  TPageCache pages_{PageCacheBytes, [this] { return TVoteCounts::Stamp(votes_); },
                    [this] { return NowJulian(); }};
  TOnlinePolls onlinePolls_{votes_};
  // After the caches it tells of its commits (so it stops first).
  std::unique_ptr<TVoteWriter> writer_;
  // Statistics bodies that are being built: a large poll's body is costly,
  // so only a few are built at once and the other requests wait.
  std::counting_semaphore<StatsBuilders> statsBuilders_{StatsBuilders};

  TPageSet desktop_, mobile_;
};

// A copy of the template in which, for each i in order, every names[i] is
// replaced by values[i]. The two lists have equal length.
std::string FillTemplate(std::string_view tmpl, const std::vector<std::string_view>& names,
                         const std::vector<std::string_view>& values);

// The pager under the poll list: first / previous / next / last buttons that
// call `function` with a page number, and a page selector.
std::string BuildPager(int current, int count, std::string_view function);

// x with at most two decimals, trailing zeros dropped, then "%" ("0.##%").
std::string FormatPercent(double x);

// A poll has ended when it is off line or past its closing time: it takes
// no ballot, and its ballot says so.
bool PollEnded(const TPoll& poll, double nowJulian);
// Its counts are hidden from visitors: always (CanViewStats 0), or until it
// has ended (StatsAfterClosing).
bool CountsHidden(const TPoll& poll, double nowJulian);

// How the site tells a poll's closing time (a Julian day number > 0) at
// `nowJulian`: "截止时间：…" before it, "已于…截止" from it on.
std::string ClosingText(double endDate, double nowJulian);

// A complete small page with the site's built-in style, used for the
// not-found page.
std::string BuildPlainPage(std::string_view title, std::string_view body);

}  // namespace quorin
