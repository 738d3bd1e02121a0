// TWebService, continued: the fragments of the mobile pages: the ballot as cards, the statistics as
// a ranked list with bars and a table of voters per target, the poll list,
// the vote history and the overlays. They carry what the desktop fragments
// carry, with the element names the browser script reads (the PollID-<poll>
// choices, selTargetSortType, selPage, the pager's functions), in one
// column: text of 16 px and more, tap targets of 44 px and more (the style
// sheet, web/Template/Mobile/style.css), every picture named, every field
// labelled. Pictures of polls and targets come as thumbnails, lazily below
// the first screen.
#include <algorithm>
#include <cmath>

#include "PlainText.h"
#include "ThumbnailName.h"
#include "WebService.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

namespace {

// A picture of the site: its thumbnail (the picture itself is sent while
// the thumbnail is not made yet, ThumbnailName.h), the text alternative
// given, lazily loaded unless it is among the first on the page.
std::string Picture(const std::string& stored, const std::string& alt, bool lazy) {
  // Addresses escaped: a blank would end the address in srcset.
  const std::string thumbnail = UrlPathEscape(ThumbnailPath(stored));
  // With no stored picture the stock image is named. Where a thumbnail has a name, it replaces
  // this address below.
  std::string src = stored.empty() ? std::string("IntroImage.jpg") : UrlPathEscape(stored);
  std::string h = "<img";
  if (!thumbnail.empty()) {
    src = thumbnail;
    // Escaped a second time on purpose: UrlPathEscape makes the address valid, HtmlEscape makes it
    // fit inside the quoted attribute.
    h += " srcset=\"" + HtmlEscape(thumbnail) + " 480w\" sizes=\"(max-width: 640px) 100vw, 640px\"";
  }
  h += " src=\"" + HtmlEscape(src) + "\" alt=\"" + HtmlEscape(alt) + "\"";
  if (lazy) h += " loading=\"lazy\"";
  return h + " decoding=\"async\">";
}

// The sort selector of the ballot, labelled; without the order by votes
// when the counts are hidden.
std::string SortSelector(TSortType sortType, bool hidden) {
  // The position in this array is the option's value, which the page sends back as the sort type,
  // so the order of the names must not change.
  const char* const names[] = {"按票数", "按名称", "按序号", "按排列顺序"};
  std::string h =
      "<label for=\"selTargetSortType\">排序</label><select id=\"selTargetSortType\" "
      "onchange=\"LoadPoll();\">";
  // Any type outside 1 to 3 counts as 0, the order by votes. When the counts are hidden option 0
  // is not written, so no option is marked then and the browser shows the first one, by name.
  const int chosen = (sortType >= 1 && sortType <= 3) ? sortType : 0;
  for (int i = hidden ? 1 : 0; i < 4; ++i)
    h += std::string("<option value=\"") + std::to_string(i) + "\"" +
         (i == chosen ? " selected" : "") + ">" + names[i] + "</option>";
  return h + "</select>";
}

// The pager of the poll list and the vote history: buttons that call
// `function` with a page number, disabled where they lead nowhere, and a
// labelled page selector.
std::string MobilePager(int64_t current, int64_t pages, const std::string& function) {
  // Nothing to turn with no page or a single one; the callers append the empty string without a
  // test of their own.
  if (pages < 2) return {};
  // A button that leads nowhere carries no call at all, so on page 1 the number 0 worked out for
  // the previous page never reaches the script.
  auto button = [&](const char* text, int64_t page, bool on) {
    return std::string("<button type=\"button\"") +
           (on ? " onclick=\"" + function + "(" + std::to_string(page) + ");\"" : " disabled") +
           ">" + text + "</button>";
  };
  std::string h = "<nav class=\"pager\" aria-label=\"翻页\">" +
                  button("上一页", current - 1, current > 1) +
                  "<label for=\"selPage\">页码</label><select id=\"selPage\" onchange=\"" +
                  function + "(this.value);\">";
  for (int64_t i = 1; i <= pages; ++i) {
    const std::string n = std::to_string(i);
    h += "<option value=\"" + n + "\"" + (i == current ? " selected" : "") + ">第" + n +
         "页</option>";
  }
  return h + "</select>" + button("下一页", current + 1, current < pages) + "</nav>";
}

}  // namespace

std::string TWebService::MobileBallot(const TPoll& poll, int listType, TSortType sortType,
                                      bool hidden, bool ended) const {
  const std::string pid = std::to_string(poll.PollID);
  std::string h;
  // Put in as markup, without escaping, so ContentHtml has to be finished HTML already.
  if (!poll.ContentHtml.empty()) h += "<div class=\"intro\">" + poll.ContentHtml + "</div>";
  h += "<div class=\"tools\">" + SortSelector(sortType, hidden) +
       (poll.CanViewStats != 0
            ? "<a class=\"button\" href=\"PollStats.htm?PollID=" + pid + "\">查看统计</a>"
            : std::string()) +
       "</div>";
  // A limit of 1 or less gives radio buttons, which the browser itself keeps to one choice because
  // they share a name. Above that they are checkboxes, and the limit is passed to CheckPost as
  // well as shown in the hint.
  const bool single = poll.AllowVotes <= 1;
  if (!ended)
    h += std::string("<p class=\"hint\">") +
         (single ? "点选一项后投票" : "最多可选 " + std::to_string(poll.AllowVotes) + " 项") +
         "</p>";
  // Any other list type leaves out the cards alone; the tools and the buttons are still written.
  if (!poll.Targets.empty() && listType == 0) {
    h += "<ul class=\"cards\">";
    for (size_t k = 0; k < poll.VoteOrder.size(); ++k) {
      // The cards follow VoteOrder, whose Index is a position in Targets, not a target's ID. It is
      // used without a range check, so the two lists must belong together.
      const TPollTarget& t = poll.Targets[static_cast<size_t>(poll.VoteOrder[k].Index)];
      const std::string tid = std::to_string(t.TargetID);
      const std::string name = PlainText(t.Name);
      // The place in the list is a rank only when sorted by votes, hence the first test. A target
      // without votes is not marked: counts of 5, 0 and 0 mark the first card alone.
      const bool top = sortType == stByVotes && k <= 2 && t.VoteCount > 0;
      // The label encloses picture, input and name, so a tap on any of them makes the choice. The
      // button for the details stands outside it, or opening them would also pick the target. The
      // first two pictures load at once, the rest lazily.
      h += "<li class=\"card\"><label>" + Picture(t.Photo, name, k >= 2) +
           "<span class=\"pick\"><input type=\"" + (single ? "radio" : "checkbox") +
           "\" name=\"PollID-" + pid + "\" value=\"" + tid + "\"" + (ended ? " disabled" : "") +
           "><span class=\"name\">" + t.NameHtml + "</span></span>" +
           (hidden ? std::string()
                   : "<span class=\"count" + std::string(top ? " top" : "") + "\">" +
                         std::to_string(t.VoteCount) + " 票</span>") +
           "</label><button type=\"button\" " + "class=\"more\" onclick=\"GetTargetDetail(" + pid +
           "," + tid + ");\" aria-label=\"" + HtmlEscape(name) + " 的介绍\">介绍</button></li>";
    }
    h += "</ul>";
  }
  h += "<input type=\"hidden\" id=\"IP\" name=\"IP\">";
  // A closed ballot ends here with a notice, and a link to the results if statistics may be
  // viewed, in place of the voting buttons.
  if (ended)
    return h + "<div id=\"divButton\" class=\"actions ended\"><p class=\"ended\">" + EndedText +
           "</p>" +
           (poll.CanViewStats != 0 ? "<a class=\"button primary\" href=\"PollStats.htm?PollID=" +
                                         pid + "\">查看结果</a>"
                                   : std::string()) +
           "</div>";
  // What BallotRules returns lands inside the start tag of the div, so it must be attributes,
  // beginning with a blank, or nothing. The reset button uses this.form and therefore needs the
  // fragment to be placed within a form.
  h += "<div id=\"divButton\"" + BallotRules(poll) +
       " class=\"actions\"><button type=\"button\" class=\"primary\" id=\"btnPost\" "
       "onclick=\"return CheckPost(" +
       pid + "," + std::to_string(poll.AllowVotes) +
       ");\">投票</button><button type=\"button\" id=\"btnReset\" "
       "onclick=\"this.form.reset();\">清除</button></div>";
  return h;
}

std::string TWebService::MobileStatsBody(const TPoll& poll) {
  const std::string pid = std::to_string(poll.PollID);
  // The poll's own count is the base of every share below; it is not added up from the targets.
  const int64_t total = poll.VoteCount;
  const std::string T = std::to_string(total);
  std::string h = "<div class=\"tools\"><span>" + FormatDateTime(clock_()) +
                  "</span><button type=\"button\" onclick=\"LoadPollStats();\">刷新</button>"
                  "<a class=\"button\" href=\"Poll.htm?PollID=" +
                  pid + "\">去投票</a></div>";
  h += "<p class=\"heading\"><a href=\"Poll.htm?PollID=" + pid + "\">" + poll.TitleHtml +
       "</a></p><p class=\"meta\">" + FormatShortDate(std::floor(poll.CreateDate)) + " 发布，共 " +
       T + " 票</p>";
  if (const std::string voided = VoidedNote(poll.PollID); !voided.empty())
    h += "<p class=\"meta voided\">" + voided + "</p>";
  h += "<ol class=\"ranks\">";
  for (size_t i = 0; i < poll.VoteOrder.size(); ++i) {
    const TPollTarget& t = poll.Targets[static_cast<size_t>(poll.VoteOrder[i].Index)];
    const std::string k = std::to_string(i + 1);
    // With 3 of 8 votes the share is 37.5. A poll without votes gives 0 instead of a division by
    // zero.
    const double share = total > 0 ? double(t.VoteCount) / double(total) * 100 : 0;
    // The link #t1 leads to the section with the id t1 further down. Both loops number the same
    // VoteOrder from 1, so they must keep the same order. The formatted share also serves as the
    // width of the bar, so it has to stay a valid CSS percentage.
    h += std::string("<li") + (i < 3 && t.VoteCount > 0 ? " class=\"top\"" : "") + "><a href=\"#t" +
         k + "\">" + t.NameHtml + "</a><span class=\"votes\">" + std::to_string(t.VoteCount) + "/" +
         T + " 票 " + FormatPercent(share) +
         "</span><span class=\"meter\" aria-hidden=\"true\"><span style=\"width:" +
         FormatPercent(share) + "\"></span></span></li>";
  }
  h += "</ol>";
  // Each target's voters, the newest first, within the same bounds as the
  // desktop statistics.
  int budget = MaxVotersPerPage;
  for (size_t i = 0; i < poll.VoteOrder.size(); ++i) {
    const TPollTarget& t = poll.Targets[static_cast<size_t>(poll.VoteOrder[i].Index)];
    const std::string k = std::to_string(i + 1);
    h += "<section class=\"voters\" id=\"t" + k + "\"><h2>" + k +
         ". <a href=\"#ViewTarget\" onclick=\"GetTargetDetail(" + pid + "," +
         std::to_string(t.TargetID) + ");\">" + t.NameHtml + "</a> " + std::to_string(t.VoteCount) +
         " 票</h2>";
    int64_t more = 0;
    const std::vector<TVoterRow> voters = ListedVoters(poll, t, budget, more);
    if (!voters.empty()) {
      h += "<table><thead><tr><th scope=\"col\">编号</th><th scope=\"col\">投票人</th><th "
           "scope=\"col\">投票时间</th></tr></thead><tbody>";
      // Rows are numbered downwards, as the newest comes first. With 120 votes and 50 voters
      // listed they run from 120 to 71, leaving 70 unlisted; a complete list starts at its own
      // length and ends at 1.
      int64_t n = more > 0 ? t.VoteCount : int64_t(voters.size());
      for (const TVoterRow& row : voters) {
        // The name comes first, then the user name, and a voter with neither is shown as
        // anonymous. Only a row with a positive user ID gets a link to the details.
        std::string voter = HtmlEscape(row.Name.empty() ? row.UserName : row.Name);
        if (voter.empty()) voter = "匿名";
        if (row.UserID > 0)
          voter = "<a href=\"#ViewUser\" onclick=\"GetUserDetail(" + std::to_string(row.UserID) +
                  ");\">" + voter + "</a>";
        h += "<tr><td>" + std::to_string(n--) + "</td><td>" + voter + "</td><td>" +
             FormatDateTime(row.CreateDate) + "</td></tr>";
      }
      h += "</tbody></table>";
    }
    if (more > 0) h += "<p>另有 " + std::to_string(more) + " 位投票人未列出</p>";
    h += "<p class=\"top-link\"><a href=\"#\">回到顶部</a></p></section>";
  }
  return h;
}

std::string TWebService::MobilePollList(int64_t current, int64_t pages,
                                        const std::vector<TPoll>& polls, double& validUntil,
                                        bool& usesFiles) {
  // No polls give an empty string, not an empty list, so the caller can tell the case apart.
  if (polls.empty()) return {};
  // Read once, so that all the polls of the page are judged against the same moment.
  const double now = NowJulian();
  std::string out = "<ul class=\"polls\">";
  size_t n = 0;
  for (const TPoll& poll : polls) {
    const std::string id = std::to_string(poll.PollID);
    std::string notes;
    // Each note brings its own leading comma because it follows the publishing date. The note on
    // voting again appears only for polls that need a login.
    if (poll.PollTypeID == 1) notes += "，需登录";
    if (poll.PollTypeID == 1 && poll.CanRepost == 1) notes += "，允许重投";
    if (poll.EndDate > 0) {
      notes += "，" + ClosingText(poll.EndDate, now);
      // Lowered to the earliest closing still ahead, since the closing text written here changes
      // then. With closings at 10, 12 and 15 and now at 11, the bound becomes 12 unless the
      // caller's was earlier; a closed poll sets none.
      if (now < poll.EndDate) validUntil = std::min(validUntil, poll.EndDate);
    }
    const std::string& image = poll.IntroImage;
    const bool hasImage = HasIntroImage(image, usesFiles);
    // The text alternative is empty because the title follows within the same link, and a screen
    // reader would otherwise say it twice. A missing picture is passed as an empty name, for which
    // Picture shows the stock image.
    out += "<li class=\"poll\"><a href=\"Poll.htm?PollID=" + id + "\">" +
           Picture(hasImage ? image : std::string(), "", n++ >= 2) + "<span class=\"title\">" +
           poll.TitleHtml + "</span></a><div class=\"intro\">" +
           (poll.Content.empty() ? std::string("暂无简介") : poll.ContentHtml) +
           "</div><p class=\"meta\">" + FormatShortDate(std::floor(poll.CreateDate)) + " 发布" +
           notes + "</p></li>";
  }
  return out + "</ul>" + MobilePager(current, pages, "GetPolls");
}

std::string TWebService::MobileVoteList(const std::vector<TUserVote>& votes, int64_t current,
                                        int64_t pages) const {
  std::string out = "<ul class=\"history\">";
  for (const TUserVote& v : votes) {
    // A vote without a title is shown as one for a deleted poll, and its link still carries the
    // poll's ID.
    const std::string title = v.Title.empty() ? "(已删除的投票)" : LineBreaksToBr(v.Title);
    // The stored date is a Julian one and is converted first; floor then drops the time of day.
    // The receipt's paragraph is written only for a vote that has one.
    out += "<li><a href=\"Poll.htm?PollID=" + std::to_string(v.PollID) + "\">" + title +
           "</a><p>您的选择：" + v.TargetNames + "</p><p class=\"meta\">" +
           FormatShortDate(std::floor(JulianToDateTime(v.CreateDate))) + "</p>" +
           (v.Receipt.empty() ? "" : "<p class=\"meta\">回执：" + ReceiptLink(v) + "</p>") +
           "</li>";
  }
  return out + "</ul>" + MobilePager(current, pages, "GetUserPollInfo");
}

std::string TWebService::MobileTargetDetail(const TTargetDetail& t) {
  // The label and the text alternative take the name as plain text, as an attribute cannot hold
  // markup, while the heading keeps its line breaks. The picture is not lazy, the overlay being
  // opened to be seen at once.
  return "<div class=\"card-detail\" role=\"dialog\" aria-label=\"" +
         HtmlEscape(PlainText(t.Name)) + "\">" + Picture(t.Photo, PlainText(t.Name), false) +
         "<h2>" + LineBreaksToBr(t.Name) + "</h2><div>" + LineBreaksToBr(t.Note) +
         "</div><button type=\"button\">关闭</button></div>";
}

std::string TWebService::MobileUserDetail(const TUserDetail& u) {
  // Only "1" and "2" are taken over, and any other value, an empty one included, becomes "0". The
  // address is thus one of three fixed file names, whatever the field holds.
  const std::string face = u.Photo == "1" || u.Photo == "2" ? u.Photo : "0";
  // Escaped once here for both places it is used, the quoted label and the heading.
  const std::string name = HtmlEscape(u.Name.empty() ? u.UserName : u.Name);
  return "<div class=\"card-detail\" role=\"dialog\" aria-label=\"" + name + "\"><img src=\"face-" +
         face + ".gif\" alt=\"头像\" width=\"32\" height=\"32\"><h2>" + name + "</h2><p>性别：" +
         HtmlEscape(u.Sex) + "</p><p>单位：" + HtmlEscape(u.Unit) +
         "</p><button type=\"button\">关闭</button></div>";
}

}  // namespace quorin
