// TWebService, continued: the home page and the paged list of online polls.
#include <algorithm>
#include <cmath>
#include <limits>

#include "WebService.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

std::string TWebService::BuildHomePage(TSiteVariant v) const {
  return ReplaceAll(Pages(v).Home, "#列表#", "\r\n");
}

namespace {

// The list page shown for the page asked: the last when beyond it, the
// first when before it.
int64_t ShownPage(int page, int64_t pages) {
  // Of 5 pages, 0 gives 1 and 9 gives 5. With no pages at all the result is 0, which PollListKey
  // refuses.
  const int64_t current = page <= 0 ? 1 : page;
  return current > pages ? pages : current;
}

// Rounds up: 21 polls at 10 to a page give 3 pages, 20 give 2. A size of 0 or less gives no pages
// instead of a division by zero.
int64_t PageCount(int64_t total, int size) {
  return size > 0 ? total / size + (total % size ? 1 : 0) : 0;
}

}  // namespace

std::optional<TPageCache::TKey> TWebService::PollListKey(int64_t current, int size,
                                                         TSiteVariant v) const {
  // Only the site's own page size is kept, so other sizes add nothing.
  if (size != PollListPageSize || current < 1 || current > INT32_MAX) return std::nullopt;
  // The range test above makes this narrowing lossless; without it two far apart pages could share
  // one key.
  return TPageCache::TKey{static_cast<int32_t>(current), TFragment::PollList, 0, 0, LookKey(v)};
}

// Answers from what is already in memory: without a known total the page asked cannot be turned
// into the page shown, so the result is null. It must resolve the page and build the key as
// PollListReply does, or it would look under another key than the one the page was kept under.
TCachedPagePtr TWebService::KeptPollListReply(int page, TSiteVariant v) {
  const auto total = onlinePolls_.KnownTotal();
  if (!total) return nullptr;
  const auto key =
      PollListKey(ShownPage(page, PageCount(*total, PollListPageSize)), PollListPageSize, v);
  return key ? pages_.Kept(*key) : nullptr;
}

TCachedPagePtr TWebService::PollListReply(int page, int size, TSiteVariant v) {
  // The stamp before the count: the page number depends on it.
  const uint64_t stamp = pages_.Stamp();
  const int64_t total = onlinePolls_.Total();
  const int64_t pages = PageCount(total, size);
  const int64_t current = ShownPage(page, pages);
  return pages_.Get(PollListKey(current, size, v), stamp, [&] {
    // Page 3 of size 10 starts at 20. An empty list has page 0, whose offset would be negative,
    // hence the lower bound. The size is widened first so that the product cannot overflow an int.
    const int64_t offset = std::max<int64_t>(0, int64_t{size} * (current - 1));
    const auto polls = onlinePolls_.Page(offset, size);
    TPageCache::TBuilt built;
    bool usesFiles = false;
    built.Html = ShowsMobile(v)
                     ? MobilePollList(current, pages, polls->Polls, built.ValidUntil, usesFiles)
                     : MakePollList(current, pages, polls->Polls, built.ValidUntil, usesFiles);
    // A page that looked for picture files depends on the disk, which the key does not cover, so
    // it is built anew each time. An empty page is not kept either.
    built.Keep = !usesFiles && !built.Html.empty();
    return built;
  });
}

// Sets usesFiles even when the picture is missing, as the page would change once the file appears.
// The flag is never cleared here, so over a whole list it tells whether at least one poll names a
// picture.
bool TWebService::HasIntroImage(const std::string& image, bool& usesFiles) {
  usesFiles = usesFiles || !image.empty();
  return !image.empty() && !files_.Find(webFolder_, image).empty();
}

std::string TWebService::MakePollList(int64_t current, int64_t pages,
                                      const std::vector<TPoll>& polls, double& validUntil,
                                      bool& usesFiles) {
  // An empty string stands for "no polls", and PollListReply tests for it; no table or pager is
  // written then.
  if (polls.empty()) return {};
  const double now = NowJulian();
  const std::string photoW = std::to_string(options_.PollPhotoWidth);
  const std::string photoH = std::to_string(options_.PollPhotoHeight);
  std::string out =
      "<table width=\"" + std::to_string(options_.TableWidth) + "\" cellpadding=2 border=0>\r\n";
  for (const TPoll& poll : polls) {
    const std::string id = std::to_string(poll.PollID);
    std::string badges = " ", badgeText = " ";
    if (poll.PollTypeID == 1) {
      badges += "<img src='PollType.gif' border=0> ";
      badgeText += "身份验证,";
      if (poll.CanRepost == 1) {
        badges += "<img src='CanRepost.gif' border=0>";
        badgeText += "允许重投,";
      }
    }
    // Removes the last character, whichever it is: the comma after the last label, or the lone
    // starting blank when there are no labels. The text must therefore never be empty here.
    badgeText.pop_back();
    if (poll.EndDate > 0) {
      badgeText += " " + ClosingText(poll.EndDate, now);
      // The closing text changes its wording at that time, so the page holds until the earliest
      // closing still ahead. Closed polls are left out, since their past dates would make the page
      // stale at once.
      if (now < poll.EndDate) validUntil = std::min(validUntil, poll.EndDate);
    }

    const std::string& image = poll.IntroImage;
    const bool hasImage = HasIntroImage(image, usesFiles);
    out += "<tr><td rowspan=2 valign=top width=\"" + photoW +
           "\" style=\"padding-right:8px;\"><a href=Poll.htm?PollID=" + id + "><img src=\"" +
           (hasImage ? image : std::string("IntroImage.jpg")) + "\" border=1 width=" + photoW +
           " height=" + photoH + "></a></td>\r\n";
    out += "<td height=20><b><a href=Poll.htm?PollID=" + id + ">" + poll.TitleHtml + "</a></b> " +
           badges + "</td></tr>\r\n";
    out += "<tr><td valign=top>" +
           (poll.Content.empty() ? std::string("暂无简介") : poll.ContentHtml) + "\r\n";
    out += "<br><i><font color=green>" + FormatShortDate(std::floor(poll.CreateDate)) + " 发布" +
           badgeText + "</font></i></td></tr>\r\n";
    out +=
        "<tr><td height=30 colspan=2><table cellpadding=0 cellspacing=0 width=100% height=1 "
        "background=\"/Public/Images/Other/lineBg.gif\"><tr><td></td></tr></table></td></tr>\r\n";
  }
  out += "</table>\r\n";
  out += "<div style=\"padding-top:10px;vertical-align:middle\">" +
         BuildPager(static_cast<int>(current), static_cast<int>(pages), "GetPolls") + "</div>\r\n";
  return out;
}

// The closing moment itself counts as closed, as in PollEnded. A date of 0 means no closing time,
// so callers test for that first.
std::string ClosingText(double endDate, double nowJulian) {
  const std::string when = FormatDateTime(JulianToDateTime(endDate));
  return nowJulian >= endDate ? "已于" + when + "截止" : "截止时间：" + when;
}

std::string BuildPager(int a, int n, std::string_view function) {
  const std::string f(function);
  const std::string first =
      "<img src=\"first.gif\" style=\"cursor:pointer\" onclick=\"" + f + "(1);\">";
  // Built for page 1 too, with the target 0, but the branch for page 1 below shows the disabled
  // picture instead. The same goes for the next button on the last page.
  const std::string prev = "<img src=\"prev.gif\" style=\"cursor:pointer\" onclick=\"" + f + "(" +
                           std::to_string(a - 1) + ");\">";
  const std::string next = "<img src=\"next.gif\" style=\"cursor:pointer\" onclick=\"" + f + "(" +
                           std::to_string(a + 1) + ");\">";
  const std::string last = "<img src=\"last.gif\" style=\"cursor:pointer;\" onclick=\"" + f + "(" +
                           std::to_string(n) + ");\">";
  const std::string firstOff = "<img src=\"first-disabled.gif\">";
  const std::string prevOff = "<img src=\"prev-disabled.gif\">";
  const std::string nextOff = "<img src=\"next-disabled.gif\">";
  const std::string lastOff = "<img src=\"last-disabled.gif\">";
  auto join = [](const std::string& w, const std::string& x, const std::string& y,
                 const std::string& z) { return w + " " + x + " " + y + " " + z; };
  // With one page or none there is nothing to choose: four disabled buttons, without the page
  // selector.
  if (n < 2) return join(firstOff, prevOff, nextOff, lastOff);
  std::string buttons;
  if (a == 1)
    buttons = join(firstOff, prevOff, next, last);
  else if (a == n)
    buttons = join(first, prev, nextOff, lastOff);
  else if (a > n)
    buttons = join(firstOff, prevOff, nextOff, lastOff);
  else
    buttons = join(first, prev, next, last);
  // The selector hands its option's value to the same script function as the buttons, so the
  // values below must be plain page numbers counted from 1.
  std::string out = "<div style=\"float:left;padding-top:2px\">" + buttons +
                    "</div><div style=\"float:left;\">&nbsp;<select size=\"1\" id=\"selPage\" "
                    "onChange=\"" +
                    f + "(this.options[this.options.selectedIndex].value)\">";
  for (int i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i);
    out += (i == a ? "<option selected value=\"" : "<option value=\"") + s + "\">第" + s +
           "页</option>";
  }
  return out + "</select></div>";
}

}  // namespace quorin
