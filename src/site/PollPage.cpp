// TWebService, continued: the poll page and its ballot.
#include "PlainText.h"
#include "ThumbnailName.h"
#include "WebService.h"
#include "core/Log.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

namespace {

// The link preview of a poll's page (Open Graph): its title, its
// description as text, its address and its picture (the thumbnail: chat
// apps fetch it on phones too). Addresses are absolute, so only with the
// site's address.
std::string PreviewTags(int32_t id, const TPollState& poll, std::string_view siteUrl) {
  // PlainText returns unescaped text, so the content is escaped here, once for every tag. The
  // property names are literals and need none.
  auto tag = [](std::string_view property, const std::string& content) {
    return "<meta property=\"og:" + std::string(property) + "\" content=\"" + HtmlEscape(content) +
           "\">\r\n";
  };
  std::string tags = tag("type", "website") + tag("title", ShortText(PlainText(poll.Title), 100));
  // A description made of tags alone, such as a single picture, comes out empty, and its tag is
  // then left out.
  const std::string about = ShortText(PlainText(poll.Content), 150);
  if (!about.empty()) tags += tag("description", about);
  if (siteUrl.empty()) return tags;
  const std::string site(siteUrl);
  tags += tag("url", site + "/Poll.htm?PollID=" + std::to_string(id));
  if (!poll.IntroImage.empty()) {
    // An empty path means there is no thumbnail name for this picture; the picture itself is then
    // given.
    const std::string thumbnail = ThumbnailPath(poll.IntroImage);
    tags +=
        tag("image", site + "/" + UrlPathEscape(thumbnail.empty() ? poll.IntroImage : thumbnail));
  }
  return tags;
}

}  // namespace

// Reads the poll's state itself; the other overload works on a state the caller already has.
std::string TWebService::BuildPollPage(int32_t id) {
  return BuildPollPage(id, PollState(id));
}

// Builds the heading for the variant and then fills the template in two passes, the preview tags
// before the rest. The targets are not part of this page; BuildBallot makes them. A poll that was
// not found gives an empty string.
std::string TWebService::BuildPollPage(int32_t id, const TPollState& poll, TSiteVariant v,
                                       std::string_view siteUrl) const {
  if (!poll.Found) return {};
  const std::string sid = std::to_string(id);
  const std::string& title = poll.Title;
  const std::string type = std::to_string(poll.PollTypeID);
  std::string heading =
      poll.Online()
          ? "<img src=\"PollType-" + type + ".gif\" align=absmiddle> " + LineBreaksToBr(title)
          : "<img src=\"PollTypeOff-" + type + ".gif\" align=absmiddle> <font color=gray>" +
                LineBreaksToBr(title) + "</font>";
  // Grey once closed; never green, the colour of a success.
  if (poll.EndDate > 0) {
    const double now = NowJulian();
    heading += std::string(" <font color=") + (poll.Closed(now) ? "gray" : "#996600") + ">(" +
               ClosingText(poll.EndDate, now) + ")</font>";
  }
  // Starts the heading over for phones, dropping the desktop one built above: no type icon, and
  // being offline is told in words instead of by icon and colour.
  if (ShowsMobile(v)) {
    heading = LineBreaksToBr(title);
    if (!poll.Online()) heading += " <span class=\"off\">（已下线）</span>";
    if (poll.EndDate > 0)
      heading += " <small>" + ClosingText(poll.EndDate, NowJulian()) + "</small>";
  }
  // The link preview's tags first, so that no text filled in after them
  // (a title may hold anything) is taken for their placeholder.
  std::string page = FillTemplate(Pages(v).Poll, {"#分享信息#"}, {PreviewTags(id, poll, siteUrl)});
  return FillTemplate(page, {"#标题#", "#正文标题#", "#ID#"},
                      {TitlePrefix() + title, heading, sid});
}

std::optional<TPageCache::TKey> TWebService::BallotKey(int32_t id, int listType, TSortType sortType,
                                                       TSiteVariant v) const {
  // Sort types other than 0 to 3 are rare and are built each time. The
  // list types give two pages: targets shown (0) or not (any other).
  if (sortType > stArranged) return std::nullopt;
  // List types 1 and 5 share one entry, as BuildBallot only tests for 0. The sort type is the one
  // asked for, even when BuildBallot falls back to another order because the counts are hidden.
  return TPageCache::TKey{id, TFragment::Ballot, static_cast<uint8_t>(listType == 0 ? 0 : 1),
                          sortType, LookKey(v)};
}

// Looks the ballot up without building it; null when the sort type has no key. The key must come
// from BallotKey, as in LoadPollReply, for both to meet at the same entry.
TCachedPagePtr TWebService::KeptLoadPollReply(int32_t id, int listType, TSortType sortType,
                                              TSiteVariant v) const {
  const auto key = BallotKey(id, listType, sortType, v);
  return key ? pages_.Kept(*key) : nullptr;
}

// The key follows from the arguments alone, so unlike PollListReply nothing is read from the
// database before Get is called.
TCachedPagePtr TWebService::LoadPollReply(int32_t id, int listType, TSortType sortType,
                                          TSiteVariant v) {
  return pages_.Get(BallotKey(id, listType, sortType, v), [&] {
    TPoll poll;
    BuildBallot(id, listType, poll, sortType, v);
    // A ballot turns into the ended one at the closing time, and its
    // hidden counts show then.
    const double now = NowJulian();
    // Only the HTML is moved out of the poll; its closing date is still read on the next line.
    TPageCache::TBuilt built{std::move(poll.Html)};
    if (poll.EndDate > now) built.ValidUntil = poll.EndDate;
    return built;
  });
}

// Being offline ends a poll whatever its date. An EndDate of 0 means it has no closing time, and
// the closing moment itself already counts as ended.
bool PollEnded(const TPoll& poll, double nowJulian) {
  return poll.Active == 0 || (poll.EndDate > 0 && nowJulian >= poll.EndDate);
}

// A CanViewStats of 0 hides the counts for good, StatsAfterClosing until PollEnded holds, and
// other values show them. A poll taken offline before its closing time therefore shows its counts
// under StatsAfterClosing.
bool CountsHidden(const TPoll& poll, double nowJulian) {
  return poll.CanViewStats == 0 ||
         (poll.CanViewStats == StatsAfterClosing && !PollEnded(poll, nowJulian));
}

// Reads the poll into the caller's object and writes the ballot into its Html, so the caller can
// still use the other fields, as LoadPollReply does with the closing date. For an unknown poll it
// returns right after reading and builds nothing.
void TWebService::BuildBallot(int32_t id, int listType, TPoll& poll, TSortType sortType,
                              TSiteVariant v) {
  votes_.ReadPoll(id, sortType, poll);
  if (poll.PollID <= 0) return;
  const double now = NowJulian();
  const bool hidden = CountsHidden(poll, now);
  // An order by votes would tell the counts it hides.
  if (hidden && sortType == stByVotes) {
    sortType = stArranged;
    // The order of the targets comes from the read, so changing sortType alone would still list
    // them by votes.
    votes_.ReadPoll(id, sortType, poll);
  }
  // Uses the same moment as the test for hidden counts, so the closing time cannot fall between
  // the two.
  const bool ended = PollEnded(poll, now);
  if (ShowsMobile(v)) {
    poll.Html = MobileBallot(poll, listType, sortType, hidden, ended);
    return;
  }
  std::string& h = poll.Html;
  h = "<table width=\"100%\"><tr><td><table width=\"" + std::to_string(options_.TableWidth) +
      "\" cellpadding=\"" + std::to_string(options_.TableCellPadding) + "\">";
  if (!poll.ContentHtml.empty())
    h += "<tr><td colspan=5 style=\"padding-bottom:10px;\">" + poll.ContentHtml + "</td></tr>";
  if (!poll.Targets.empty() && listType == 0) h += BallotTargets(poll, sortType, hidden, ended);
  const std::string pid = std::to_string(poll.PollID);
  // Closes the inner table but leaves the outer one open; each of the two endings below adds its
  // row and closes it. PostVote reads the parameter named IP.
  h += "</table></td></tr><input type=\"hidden\" id=\"IP\" name=\"IP\">";
  // An ended ballot has no buttons. Its link to the results is left out only for a CanViewStats of
  // 0, since StatsAfterClosing allows them by now.
  if (ended) {
    h += "<tr><td align=\"center\" height=\"50\"><div id=\"divButton\" class=\"ended\"><b>" +
         std::string(EndedText) + "</b>" +
         (poll.CanViewStats != 0 ? " <a href=\"PollStats.htm?PollID=" + pid + "\">查看结果</a>"
                                 : std::string()) +
         "</div></td></tr></table>";
    return;
  }
  h += "<tr><td align=\"center\" height=\"50\"><div id=\"divButton\"" + BallotRules(poll) +
       "><input type=\"Image\" "
       "style=\"width:60px;height:20px;vertical-align:middle\" src=\"post.gif\" "
       "onmouseover=\"MM_swapImage('btnPost','','post-over.gif',1)\" "
       "onmouseout=\"MM_swapImgRestore()\" id=\"btnPost\" onclick=\"return CheckPost(" +
       pid + "," + std::to_string(poll.AllowVotes) +
       ");\"> <input type=\"Image\" style=\"width:60px;height:20px;vertical-align:middle\" "
       "src=\"clear.gif\" onmouseover=\"MM_swapImage('btnReset','','clear-over.gif',1)\" "
       "onmouseout=\"MM_swapImgRestore()\" id=\"btnReset\" onclick=\"reset();return "
       "false;\"></div></td></tr>";
  h += "</table>";
}

// Gives the page the limits on voting as attributes, with a leading blank because they follow the
// id directly. For type 1 polls data-again is 0 when reposting is allowed and -1 when not; for
// others it is the guest interval in minutes, so an interval of 60 gives "60".
std::string TWebService::BallotRules(const TPoll& poll) const {
  const int again = poll.PollTypeID == 1 ? (poll.CanRepost > 0 ? 0 : -1) : GuestVoteInterval();
  return " data-max=\"" + std::to_string(poll.AllowVotes) + "\" data-again=\"" +
         std::to_string(again) + "\"";
}

// The sort bar and the rows of targets, TargetNumPerLine to a row.
std::string TWebService::BallotTargets(const TPoll& poll, TSortType sortType, bool hidden,
                                       bool ended) const {
  // Sort types outside 1 to 3 count as the order by votes, so that an unusual value still selects
  // an option when that one is offered.
  const std::string a = (sortType != 1 && sortType != 2 && sortType != 3) ? "selected" : "";
  const std::string b = sortType == 1 ? "selected" : "";
  const std::string c = sortType == 2 ? "selected" : "";
  const std::string d = sortType == 3 ? "selected" : "";
  // Without counts there is no order by them.
  const std::string byVotes = hidden ? "" : "<option " + a + " value=0>按投票数排序</option>";
  std::string h = "<tr><td colspan=5>";
  h += "<table align=\"left\" width=\"100%\"><tr valign=\"top\"><td><select "
       "style=\"width:80px;vertical-align:middle;display:none;\" id=\"selTargetListType\" "
       "onChange=\"LoadPoll();\"><option " +
       a +
       " value=0>表格模式</option></select><select style=\"width:100px;vertical-align:middle\" "
       "id=\"selTargetSortType\" onChange=\"LoadPoll();\">" +
       byVotes + "<option " + b + " value=1>按名称排序</option><option " + c +
       " value=2>按序号排序</option><option " + d +
       " value=3>按排列顺序</option></select></td><td align=\"right\">&nbsp;&nbsp;<a "
       "href=\"PollStats.htm?PollID=" +
       std::to_string(poll.PollID) +
       "\" target=\"_blank\"><img src=\"Report.gif\" border=\"0\"></a></td></tr></table></td></tr>";

  // With one vote or fewer allowed the inputs are radio buttons. They share one name, so the
  // browser itself keeps the choice to a single target.
  const bool inputRadio = poll.AllowVotes <= 1;
  const std::string photoW = std::to_string(options_.TargetPhotoWidth);
  const std::string photoH = std::to_string(options_.TargetPhotoHeight);
  int cell = 1;
  for (size_t k = 0; k < poll.VoteOrder.size(); ++k) {
    // VoteOrder gives the order of display and its Index the place in Targets; k is the position
    // on the page, not in Targets.
    const TPollTarget& t = poll.Targets[static_cast<size_t>(poll.VoteOrder[k].Index)];
    const std::string pid = std::to_string(t.PollID);
    if (cell == 1) h += "<tr>";
    h += "<td>";
    // A script expression for this target's input, found by its position among the inputs of that
    // name. This works because every cell writes exactly one such input, in the order of k; an
    // extra or skipped one would make a click on a picture tick another target.
    const std::string q =
        "document.getElementsByName('PollID-" + pid + "')[" + std::to_string(k) + "]";
    h += "<img border=1 width=" + photoW + " height=" + photoH + " src=\"" +
         (t.Photo.empty() ? std::string("IntroImage.jpg") : t.Photo) + "\" onclick=\"" + q +
         ".checked=!" + q + ".checked\" style=\"cursor:pointer\">";
    const std::string count = std::to_string(t.VoteCount);
    // The first three are red only when ordered by votes; in another order the position says
    // nothing about the rank.
    const std::string shown = (sortType == stByVotes && k <= 2)
                                  ? "<font color=red><b>" + count + "</b></font>"
                                  : "<b>" + count + "</b>";
    h += "<br><input type=\"" + std::string(inputRadio ? "radio" : "checkbox") + "\" value=\"" +
         std::to_string(t.TargetID) + "\" name=\"PollID-" + pid + "\" id=\"PollID-" + pid + "\"" +
         (ended ? " disabled" : "") + "><a href=\"#\" onclick=\"GetTargetDetail(" + pid + "," +
         std::to_string(t.TargetID) + ")\">" + t.NameHtml + "</a>" +
         (hidden ? std::string() : "[" + shown + "]");
    h += "</td>";
    // Starts a new row after TargetNumPerLine cells. With 3 to a row, 7 targets leave cell at 2
    // and the last row is closed after the loop; 6 leave it at 1, with nothing left to close.
    if (cell == options_.TargetNumPerLine) {
      h += "</tr>";
      cell = 1;
    } else {
      ++cell;
    }
  }
  if (cell != 1) h += "</tr>";
  return h;
}

}  // namespace quorin
