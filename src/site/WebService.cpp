/*
 * Sets up the site's service and supplies what its pages share: settings, template sets,
 * navigation, file lookup and poll states. ReloadTemplates prepares keys, names and both template
 * sets; after that FillFrame puts the parts that depend on the visitor into a finished page for
 * each request. Poll states are answered from onlinePolls_, which the vote writer's callbacks keep
 * in step with recorded ballots. The desktop set is the base, and the mobile set is used only when
 * all of its pages were loaded.
 */
#include "WebService.h"

#include <cassert>

#include "ThumbnailName.h"
#include "core/Log.h"
#include "core/RandomId.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

namespace fs = std::filesystem;

// The two callbacks given to the writer run on its thread and capture this service, so the members
// they use must outlive the writer.
TWebService::TWebService(TDBQuorin& votes, TDBMisc& templates, fs::path webFolder,
                         std::string templateName, TSiteOptions options, TClock clock)
    : votes_(votes),
      templates_(templates),
      webFolder_(std::move(webFolder)),
      templateName_(std::move(templateName)),
      options_(options),
      clock_(std::move(clock)),
      writer_(std::make_unique<TVoteWriter>(
          votes, [this] { return TOnlinePolls::Stamp(votes_); },
          [this](uint64_t before, uint64_t after) {
            // Passes on the stamps from both sides of a batch that wrote only ballots, so
            // onlinePolls_ can tell this change from others.
            onlinePolls_.BallotsRecorded(before, after);
          })) {
  // An empty clock stands for local time; the pages call clock_ without testing it.
  if (!clock_) clock_ = NowLocal;
}

void TWebService::SetTemplateName(std::string name) {
  templateName_ = std::move(name);
}

fs::path TWebService::TemplateFolder() const {
  return webFolder_ / "Template" / templateName_;
}

fs::path TWebService::TemplateFolder(TSiteVariant v) const {
  return ShowsMobile(v) ? webFolder_ / "Template" / mobileTemplateName_ : TemplateFolder();
}

// A negative interval counts as 0. The exchange yields the old value in one step, and the two
// tests below compare with it: going from 60 to 30 minutes only clears the pages, while going from
// 30 to 60 also loads the older ballots into the guard.
void TWebService::SetGuestVoteRules(int intervalMinutes, bool byAddress) {
  const int interval = intervalMinutes < 0 ? 0 : intervalMinutes;
  const int before = guestInterval_.exchange(interval);
  guestByAddress_ = byAddress;
  // The ballots tell their voters when they may vote again.
  if (interval != before) pages_.Clear();
  // A longer interval reaches further back than the memory holds.
  if (interval > before) guestGuard_.Load(interval, NowJulian());
}

// The order matters: the set names come before LoadTemplates, which looks pages up by them, and
// ApplyTitles comes after it, since it replaces placeholders in the loaded texts. hasMobile_ is
// set last, when the mobile set is complete with its titles.
void TWebService::ReloadTemplates() {
  guestGuard_.Load(GuestVoteInterval(), NowJulian());
  work_.LoadKey();
  writer_->LoadLogKey();
  shownSiteName_ = siteName_.empty() ? std::string(DefaultSiteName) : HtmlEscape(siteName_);
  desktop_.Name = "Default";
  mobile_.Name = mobileTemplateName_;
  BuildNavigation();
  LoadTemplates(desktop_);
  ApplyTitles(desktop_);
  // With no mobile set named nothing is loaded, and nothing is logged either; the message below is
  // for a set that was named but is incomplete.
  bool mobile = !mobile_.Name.empty() && LoadTemplates(mobile_);
  if (!mobile_.Name.empty() && !mobile)
    Log("The mobile pages are off: the template set \"" + mobile_.Name +
        "\" lacks pages or is not in the template store.");
  if (mobile) ApplyTitles(mobile_);
  hasMobile_ = mobile;
}

// Threads that come at the same time wait for the one that loads the key, so the pointer is set
// when it is read. If loading throws, the next call tries again.
const TVoteClaim& TWebService::Claims() {
  // Read (or made and stored) when the guard first needs it, so a site
  // without the guard writes nothing for it.
  std::call_once(claimsLoaded_, [this] { LoadGuestVoteKey(); });
  return *claims_;
}

void TWebService::LoadGuestVoteKey() {
  std::string key = votes_.GuestVoteKey(NewRandomId() + NewRandomId());
  if (key.empty()) {
    // Claims then hold until the next start only.
    Log("The guest-vote guard's key cannot be stored; a key of this run is used.");
    key = NewRandomId() + NewRandomId();
  }
  claims_ = std::make_unique<TVoteClaim>(key);
}

// Fills the navigation of both sets, whether or not the mobile one will be used. RegisterLink
// stays apart from the guests' navigation, because FillFrame decides for each request whether
// registering is allowed.
void TWebService::BuildNavigation() {
  TPageSet& d = desktop_;
  const std::string home = "<a href=\"/\"><img src=\"Home.gif\" Border=\"0\"></a>";
  // The account links follow the home and about entries: logging in (and
  // registering, while allowed) for guests; the profile, the vote history
  // and logging out for a logged-in visitor.
  d.OfflineNavigation = home +
                        "<a href=\"About.htm\"><img src=\"About.gif\" Border=\"0\"></a>"
                        "<a href=\"Login.htm\"><img src=\"Login.gif\" Border=\"0\"></a>";
  d.RegisterLink = "<a href=\"Register.htm\"><img src=\"Register.gif\" Border=\"0\"></a>";
  d.OnlineNavigation =
      home +
      "<a href=\"About.htm\"><img src=\"About-Share.gif\" Border=\"0\"></a>"
      "<a href=\"UserInfo.htm\"><img src=\"UserInfo.gif\" Border=\"0\"></a>"
      "<a href=\"UserVoteInfo.htm\"><img src=\"UserVoteInfo.gif\" Border=\"0\"></a>"
      "<a href=\"Logout\"><img src=\"Logout.gif\" Border=\"0\"></a>";
  // The mobile bar: words, each a tap target of its own.
  TPageSet& m = mobile_;
  const std::string polls = "<a href=\"/\">投票</a>";
  m.OfflineNavigation = polls + "<a href=\"Login.htm\">登录</a>";
  m.RegisterLink = "<a href=\"Register.htm\">注册</a>";
  m.OnlineNavigation = polls +
                       "<a href=\"UserVoteInfo.htm\">投票记录</a>"
                       "<a href=\"UserInfo.htm\">我的资料</a>"
                       "<a href=\"Logout\">退出</a>";
}

std::string TWebService::LoadTemplate(std::string_view fileName) {
  return templates_.LoadTemplate(fileName);
}

// Goes through a table of file names and the fields they fill. A missing page does not stop the
// loop, so the set holds whatever exists, and one empty page makes the result false.
// ReloadTemplates acts on that only for the mobile set.
bool TWebService::LoadTemplates(TPageSet& set) {
  const struct {
    const char* file;
    std::string TPageSet::*field;
  } pages[] = {
      {"Default.htm", &TPageSet::Home},      {"Poll.htm", &TPageSet::Poll},
      {"Login.htm", &TPageSet::Login},       {"Register.htm", &TPageSet::Register},
      {"UserInfo.htm", &TPageSet::UserInfo}, {"UserVoteInfo.htm", &TPageSet::VoteHistory},
      {"PollStats.htm", &TPageSet::Stats},   {"About.htm", &TPageSet::About},
  };
  bool all = true;
  for (const auto& page : pages) {
    set.*page.field = templates_.LoadTemplate(set.Name, page.file);
    // The load is a statement of its own above, so an earlier missing page cannot skip it through
    // the short circuit.
    all = all && !(set.*page.field).empty();
  }
  return all;
}

// Writes the titles that are the same for every visitor. Home, UserInfo and VoteHistory are
// changed in place and lose their placeholder, so a new site name shows in them only after
// LoadTemplates has run again. The titles of the statistics page depend on the poll and are filled
// in by BuildStatsPage.
void TWebService::ApplyTitles(TPageSet& set) const {
  const std::string prefix = TitlePrefix();
  set.AboutPage =
      ReplaceAll(set.About, "#标题#", prefix + (siteName_.empty() ? "Varneq软件" : "关于本站"));
  set.LoginPage = ReplaceAll(set.Login, "#标题#", prefix + "用户登录");
  set.RegisterPage = ReplaceAll(set.Register, "#标题#", prefix + "用户注册");
  set.Home = ReplaceAll(set.Home, "#标题#", prefix + "首页");
  set.UserInfo = ReplaceAll(set.UserInfo, "#标题#", prefix + "用户资料");
  set.VoteHistory = ReplaceAll(set.VoteHistory, "#标题#", prefix + "投票记录");
}

// The user part of the frame: the name alone on mobile pages, an image with the name and today's
// date on the desktop. User names are escaped here, as FillFrame inserts the result as HTML.
std::string TWebService::FrameUser(const TVisitor& visitor, TSiteVariant v,
                                   std::string_view otherVersion) const {
  if (ShowsMobile(v))
    return visitor.Online ? "<span class=\"name\">" + HtmlEscape(visitor.UserName) + "</span>"
                          : std::string("未登录");
  const std::string today = FormatChineseDate(clock_());
  std::string user = visitor.Online
                         ? "<img src=\"online.gif\" align=\"absmiddle\" Border=\"0\"> " +
                               HtmlEscape(visitor.UserName) + " " + today
                         : "<img src=\"offline.gif\" align=\"absmiddle\" Border=\"0\"> " + today;
  // A phone on the desktop pages (a visitor's choice) is offered the way back.
  if (!otherVersion.empty())
    user +=
        " <a href=\"" + HtmlEscape(otherVersion) + "\"><font color=\"#FFFFFF\">手机版</font></a>";
  return user;
}

// Done for each request and on a copy, because the result depends on the visitor and the shared
// page must keep its placeholders.
std::string TWebService::FillFrame(std::string_view page, const TVisitor& visitor, TSiteVariant v,
                                   std::string_view otherVersion) const {
  const TPageSet& set = Pages(v);
  const std::string& navigation =
      visitor.Online
          ? set.OnlineNavigation
          : (AllowRegister() ? set.OfflineNavigation + set.RegisterLink : set.OfflineNavigation);
  std::string out = ReplaceAll(ReplaceAll(page, "#顶部导航#", navigation), "#用户信息#",
                               FrameUser(visitor, v, otherVersion));
  // Only mobile pages have this placeholder filled; on the desktop the link to the other version
  // is part of FrameUser's text. An empty otherVersion removes the placeholder.
  if (ShowsMobile(v))
    out = ReplaceAll(out, "#切换版本#",
                     otherVersion.empty()
                         ? std::string()
                         : "<a href=\"" + HtmlEscape(otherVersion) + "\">电脑版</a>");
  return out;
}

// The first folder that has the file wins: the mobile templates for a mobile look, then the
// desktop templates, then the web folder. A mobile set therefore needs only the files that differ.
// Last, a thumbnail not found anywhere is answered with its picture; the result is empty if that
// is missing too.
fs::path TWebService::ResolveFile(std::string_view path, TSiteVariant v) {
  fs::path found;
  if (ShowsMobile(v)) found = files_.Find(TemplateFolder(v), path);
  if (found.empty()) found = files_.Find(TemplateFolder(), path);
  if (found.empty()) found = files_.Find(webFolder_, path);
  if (found.empty())
    if (const std::string picture = PictureOfThumbnail(path); !picture.empty())
      found = files_.Find(webFolder_, picture);
  return found;
}

TPollState TWebService::PollState(int32_t id) {
  return onlinePolls_.State(id);
}

bool TWebService::IsPollActive(int32_t id) {
  return PollState(id).Online();
}

bool TWebService::PollNeedsLogin(int32_t id) {
  return PollState(id).NeedsLogin();
}

// Writes to the database only and leaves onlinePolls_, from which PollState answers, untouched
// here.
void TWebService::SetPollActive(int32_t id, int value) {
  votes_.SetPollActive(id, value);
}

// The pairs are applied one after another to the whole text, so a value that contains a later name
// has that name filled in as well. The order of the lists therefore counts.
std::string FillTemplate(std::string_view tmpl, const std::vector<std::string_view>& names,
                         const std::vector<std::string_view>& values) {
  assert(names.size() == values.size());
  std::string out(tmpl);
  // Bounded by the shorter list, since the assertion is gone in builds with NDEBUG; names left
  // over then stay in the text.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    out = ReplaceAll(out, names[i], values[i]);
  return out;
}

// Title and body go in as they are, so the caller has to pass finished HTML.
std::string BuildPlainPage(std::string_view title, std::string_view body) {
  // Literals without a comma between them join into one rule, and each rule becomes a line of the
  // style block.
  static const char* const kRules[] = {
      "body {font-family: 宋体;font-size: 9pt;LINE-HEIGHT:22px;}",
      "html {scrollbar-face-color:#f6f6f6; scrollbar-highlight-color:#fff; "
      "scrollbar-shadow-color:#eeeeee; scrollbar-3dlight-color:#eeeeee; "
      "scrollbar-arrow-color:#000; scrollbar-track-color:#fafafa; "
      "scrollbar-darkshadow-color:#fff;}",
      "A{COLOR:navy;TEXT-DECORATION: none}",
      "A:hover{color:red;TEXT-DECORATION: none}",
      "INPUT{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt;height=15;}",
      "SELECT{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt;z-index:0;}",
      "TD{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt;LINE-HEIGHT: 18px;}",
      "textarea{FONT-FAMILY: \"宋体\";FONT-SIZE: 9pt}",
      "table{empty-cells:show;border-collapse: collapse;margin:0 auto;}",
      "table.myTable{border:1px solid #cad9ea;}",
      ("table.myTable td{border:1px solid "
       "#cad9ea;padding:0 1em 0;height:26px;text-align:center;}")};
  std::string out =
      "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Language\" content=\"zh-cn\">\r\n<meta "
      "http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n<title>";
  out.append(title);
  out += "</title>\r\n<style type=\"text/css\">\r\n";
  for (const char* rule : kRules) out += std::string(rule) + "\r\n";
  out += "</style>\r\n</head>\r\n<body topmargin=5>\r\n";
  out.append(body);
  out += "</body>\r\n</html>";
  return out;
}

}  // namespace quorin
