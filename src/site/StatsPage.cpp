// TWebService, continued: the statistics page: ranks, counts, bars and percentages, and the voters
// of each target.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "WebService.h"
#include "core/Log.h"
#include "core/Text.h"
#include "data/VoidedVotes.h"
#include "http/UrlCodec.h"

namespace quorin {

// Prints at most two decimals and drops the zeros that say nothing: 50 goes from "50.00" over
// "50." to "50%", 12.5 gives "12.5%" and 33.333 gives "33.33%". The trimming of zeros stops at the
// point, so 100 keeps its own.
std::string FormatPercent(double x) {
  char buf[64];
  // Rounded before printing, because printf may settle an exact half the other way: 0.125 becomes
  // 13 hundredths here and prints as 0.13.
  std::snprintf(buf, sizeof buf, "%.2f", std::round(x * 100) / 100);  // halves away from zero
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative such as -0.001 rounds to negative zero, which prints as "-0.00" and is trimmed
  // to "-0".
  if (s == "-0") s = "0";
  return s + "%";
}

namespace {

// The bar width: the nearest integer, halves to the even neighbour.
int64_t BarWidth(int64_t v, int64_t total) {
  // All votes together are 500 wide. One vote of 8 is 62.5 and gives 62, three of 8 are 187.5 and
  // give 188. The total must not be zero; MakeStatsBody tests that before it calls.
  return static_cast<int64_t>(
      std::nearbyint(static_cast<double>(v) / static_cast<double>(total) * 500.0));
}

const char* const kPrintRefresh =
    "<img src=\"print.gif\" title=\"打印\" align=\"absmiddle\" style=\"cursor:pointer\" "
    "onclick=\"Preview();\"> <img src=\"refresh.gif\" title=\"刷新\" align=\"absmiddle\" "
    "style=\"cursor:pointer\" onclick=\"LoadPollStats();return false;\"> ";

}  // namespace

std::string TWebService::BuildStatsPage(int32_t id, bool showCountdown) {
  return BuildStatsPage(id, PollState(id), showCountdown);
}

// Fills only the frame of the statistics page: titles, script and poll id. The counts are not read
// here; they come from StatsBody. A poll that was not found gives an empty string.
std::string TWebService::BuildStatsPage(int32_t id, const TPollState& poll, bool showCountdown,
                                        TSiteVariant v) const {
  if (!poll.Found) return {};
  const std::string sid = std::to_string(id);
  const std::string& title = poll.Title;
  // Stays empty without the countdown, which then just removes the placeholder. The script's
  // globals iid, iid1, automode and timefade and its function RefreshTime are used by the checkbox
  // that MakeStatsBody writes, so names must change in both places.
  std::string script;
  if (showCountdown)
    script =
        "<script type=\"text/javascript\">iid=0;iid1=0;automode=false;timefade=0;function "
        "RefreshTime(){timefade++;var t=" +
        std::to_string(options_.RefreshInterval) +
        "-timefade;if(t<0)t=0;document.getElementById(\"timefade\").innerHTML=\"&nbsp;\"+t+\"&"
        "nbsp;\";}</script>";
  const std::string heading = ShowsMobile(v)
                                  ? "统计报表：" + title
                                  : "<img src=\"poll.gif\" align=absmiddle> 【统计报表】" + title;
  return FillTemplate(Pages(v).Stats, {"#标题#", "#正文标题#", "#动态脚本#", "#PollID#"},
                      {TitlePrefix() + std::string("统计报表 - ") + title, heading, script, sid});
}

std::optional<TPageCache::TKey> TWebService::StatsKey(int32_t id, bool autoRefresh,
                                                      TSortType sortType, TSiteVariant v) const {
  // Sort types other than 0, 1 and 2 are rare and are built each time.
  if (sortType > stByNumber) return std::nullopt;
  // Whatever changes the body's HTML for one poll has to be part of the key, or one look or order
  // would be served for another.
  return TPageCache::TKey{id, TFragment::StatsBody, static_cast<uint8_t>(autoRefresh ? 1 : 0),
                          sortType, LookKey(v)};
}

// Only looks the body up and never builds it; null when it is not kept or when the sort type has
// no key.
TCachedPagePtr TWebService::KeptStatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                                          TSiteVariant v) const {
  const auto key = StatsKey(id, autoRefresh, sortType, v);
  return key ? pages_.Kept(*key) : nullptr;
}

// Gets the body from the page cache and passes the way to build it. The builder takes one of the
// statsBuilders_ slots, looks in the cache once more and only then calls MakeStatsBody, so
// requests that queued for the same body need not each read the poll.
TCachedPagePtr TWebService::StatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                                      TSiteVariant v) {
  const auto key = StatsKey(id, autoRefresh, sortType, v);
  return pages_.Get(key, [&] {
    // A large poll's body is costly: a few at a time; a request that waited
    // may find its body built by another meanwhile.
    statsBuilders_.acquire();
    std::string html;
    try {
      const TCachedPagePtr ready = key ? pages_.Kept(*key) : nullptr;
      html = ready ? ready->Html : MakeStatsBody(id, autoRefresh, sortType, v);
    } catch (...) {
      // The slot has to go back on failure too: a lost one would lower the number of builders for
      // good and in the end block every build.
      statsBuilders_.release();
      throw;
    }
    statsBuilders_.release();
    // Counts that wait for the poll's end show from then on: not kept.
    const bool waiting = html == ResultsLaterReply;
    // The comparison with ResultsLaterReply had to come first, as html is moved away here.
    return TPageCache::TBuilt{std::move(html), std::numeric_limits<double>::infinity(), !waiting};
  });
}

// The refusals come before the choice of look, so the mobile and the desktop body obey the same
// rules: no such poll gives an empty string, closed statistics "803" and counts that are still
// hidden ResultsLaterReply.
std::string TWebService::MakeStatsBody(int32_t id, bool autoRefresh, TSortType sortType,
                                       TSiteVariant v) {
  TPoll poll;
  votes_.ReadPoll(id, sortType, poll);
  if (poll.PollID == 0) return {};
  if (poll.CanViewStats == 0) return "803";
  if (CountsHidden(poll, NowJulian())) return ResultsLaterReply;
  if (ShowsMobile(v)) return MobileStatsBody(poll);

  const std::string now = FormatDateTime(clock_());
  const std::string refresh = std::to_string(options_.RefreshInterval);
  std::string h;
  if (autoRefresh) {
    // Ticking the box starts two timers: one reloads the statistics each RefreshInterval seconds,
    // the other calls RefreshTime each second for the countdown. Unticking clears both. The
    // interval is widened to 64 bits before it is turned into milliseconds, so the product cannot
    // overflow an int.
    h = "<table align=\"center\"><tr><td><table width=\"100%\"><tr height=\"26px;\"><td "
        "width=\"72px\"><input type=\"checkbox\" style=\"vertical-align:-2px\" "
        "name=\"chkAutoRefresh\" id=\"chkAutoRefresh\" "
        "onclick=\"if(document.getElementById('chkAutoRefresh').checked==true){automode=true;"
        "timefade=0;document.getElementById('timefade').style.display='';iid=setInterval("
        "LoadPollStats," +
        std::to_string(int64_t{options_.RefreshInterval} * 1000) +
        ");iid1=setInterval(RefreshTime,1000);}else{automode=false;document.getElementById('"
        "timefade').style.display='none';if(iid>0){clearInterval(iid);};if(iid1>0){"
        "clearInterval(iid1);}};\">自动刷新 </td><td width=\"26px\"><div id=\"timefade\" "
        "style=\"display:none;border:1px solid "
        "green;background:black;color:#00FF00;text-align:center;font-weight:bold;\">&nbsp;" +
        refresh + "&nbsp;</div></td><td align=\"right\">" + kPrintRefresh + now +
        "</td></tr></table></td></tr><tr><td height=\"4px\"></td></tr>";
  } else {
    h = std::string("<table align=\"center\"><tr><td align=\"right\">") + kPrintRefresh + now +
        "</td></tr><tr><td height=\"4px\"></td></tr>";
  }
  // The print and refresh images and the time stay outside the startprint and endprint marks; the
  // ranking and the voter lists lie between them.
  h += "<tr><td><!--startprint--><table><tr><td><table cellspacing=\"2px\" "
       "align=\"left\"><tr><td height=\"32px\" colspan=\"2\"><a href=\"Poll.htm?PollID=" +
       std::to_string(poll.PollID) + "\" target=_blank>" + poll.TitleHtml + "</a> " +
       FormatShortDate(std::floor(poll.CreateDate)) + "</td></tr>";
  if (const std::string voided = VoidedNote(poll.PollID); !voided.empty())
    h += "<tr><td colspan=\"2\">" + voided + "</td></tr>";

  const int64_t total = poll.VoteCount;
  const std::string T = std::to_string(total);
  // VoteOrder holds the ranking as indexes into Targets. The rank k, counted from 1, is also the
  // link "#k" to the anchor StatsTarget writes, so this loop and the one below must walk the same
  // order.
  for (size_t i = 0; i < poll.VoteOrder.size(); ++i) {
    const TPollTarget& t = poll.Targets[static_cast<size_t>(poll.VoteOrder[i].Index)];
    const std::string k = std::to_string(i + 1), v = std::to_string(t.VoteCount);
    if (i < 3)
      h += "<tr><td><b><font color=red>" + k + ".<a href=\"#" + k + "\"><font color=red>" +
           t.NameHtml + "</font></a> " + v + "</font></b>/" + T;
    else
      h += "<tr><td><b>" + k + ".<a href=\"#" + k + "\"><font color=black>" + t.NameHtml +
           "</font></a> " + v + "</b>/" + T;
    h += "</td><td style=\"padding-left:5px;\">";
    // Without votes there is neither bar nor percentage, which also avoids dividing by zero.
    if (total > 0)
      h += "<img src=\"bar.gif\" width=" + std::to_string(BarWidth(t.VoteCount, total)) +
           " height=14 align=\"absmiddle\"> " +
           FormatPercent(double(t.VoteCount) / double(total) * 100);
    h += "</td></tr>";
  }
  h += "</table></td></tr><tr><td>";
  // One allowance for the whole page, handed on by reference and used up in rank order, so the
  // lowest ranks are the first to go without a list.
  int budget = MaxVotersPerPage;
  for (size_t i = 0; i < poll.VoteOrder.size(); ++i)
    h += StatsTarget(poll, poll.Targets[static_cast<size_t>(poll.VoteOrder[i].Index)],
                     static_cast<int>(i + 1), budget);
  h += "</td></tr></table><!--endprint--></td></tr></table>";
  return h;
}

std::string TWebService::VoidedNote(int32_t pollId) const {
  const TVoidSummary s = ReadVoidSummary(votes_, pollId);
  if (s.Voided <= 0) return {};
  return "已作废 " + std::to_string(s.Voided) + " 票（最近一次 " +
         FormatDateTime(JulianToDateTime(s.LastChange)) + "，未计入以下票数）";
}

// Reads what both limits allow and tells in `more` how many votes stay unlisted. Say 100 are
// allowed per target and 30 are left for the page: a target with 50 votes gets at most 30 rows,
// the budget falls to 0 and `more` becomes 20.
std::vector<TVoterRow> TWebService::ListedVoters(const TPoll& poll, const TPollTarget& t,
                                                 int& budget, int64_t& more) const {
  const int limit = std::min(MaxVotersPerTarget, budget);
  // With the budget used up no query is made at all.
  std::vector<TVoterRow> voters =
      limit > 0 ? votes_.ReadVoters(poll.PollID, t.TargetID, limit) : std::vector<TVoterRow>{};
  budget -= static_cast<int>(voters.size());
  // Held at 0 in case there are more rows than the poll's count says.
  more = std::max<int64_t>(0, int64_t{t.VoteCount} - int64_t(voters.size()));
  return voters;
}

// One target's block of the details: its heading and its voters, the newest
// first, at most MaxVotersPerTarget and what is left of the page's budget.
std::string TWebService::StatsTarget(const TPoll& poll, const TPollTarget& t, int k,
                                     int& budget) const {
  const std::string ks = std::to_string(k), v = std::to_string(t.VoteCount);
  const std::string T = std::to_string(poll.VoteCount);
  const std::string detail =
      "GetTargetDetail(" + std::to_string(t.PollID) + "," + std::to_string(t.TargetID) + ")";
  std::string h = "<br><table width=\"100%\" align=\"center\"><tr><td><b>";
  if (k <= 3)
    h += "<font color=red><a name=\"" + ks + "\"><font color=red>" + ks +
         "</font></a>.<a href=\"#ViewTarget\" onclick=\"" + detail + "\"><font color=red>" +
         t.NameHtml + "</font></a> " + v + "</font>/" + T;
  else
    h += "<a name=\"" + ks + "\"><font color=black>" + ks +
         "</font></a>.<a href=\"#ViewTarget\" onclick=\"" + detail + "\"><font color=black>" +
         t.NameHtml + "</font></a> " + v + "/" + T;
  if (poll.VoteCount > 0)
    h += " " + FormatPercent(double(t.VoteCount) / double(poll.VoteCount) * 100);
  h += "</b></td><td width=\"30px\" align=\"right\"><a href=\"#Top\"><img src=\"ToTop.gif\" "
       "border=\"0\"></a></td></tr></table><br>";

  int64_t more = 0;
  const std::vector<TVoterRow> voters = ListedVoters(poll, t, budget, more);
  // Also true with no rows but votes left over, so a target that found the budget empty still says
  // how many voters are not listed.
  if (!voters.empty() || more > 0) {
    h += "<table class=\"myTable\"><tr style=\"background-color:#336699;color:white\"><td "
         "style=\"width:30px;\"><b>编号</b></td><td style=\"width:70px;\"><b>投票人</b></td><td "
         "style=\"width:180px;\"><b>IP地址</b></td><td "
         "style=\"width:180px;\"><b>投票时间</b></td></tr>";
    // Numbered down from the target's count, as if every voter were listed.
    int64_t n = more > 0 ? t.VoteCount : int64_t(voters.size());
    for (const TVoterRow& row : voters) {
      // Names are what voters typed at registration: shown as text.
      std::string voter = HtmlEscape(row.Name.empty() ? row.UserName : row.Name);
      // Rows without a user id get the plain name, as there is no account to open.
      if (row.UserID > 0)
        voter = "<a href=\"#\" onclick=\"GetUserDetail(" + std::to_string(row.UserID) + ")\">" +
                voter + "</a>";
      // The address column is a fixed mask; nothing of the voter's address reaches the page.
      h += "<tr><td>" + std::to_string(n--) + "</td><td>" + voter +
           "</td><td>***.***.***.***</td><td>" + FormatDateTime(row.CreateDate) + "</td></tr>";
    }
    if (more > 0)
      h += "<tr><td colspan=\"4\">另有 " + std::to_string(more) + " 位投票人未列出</td></tr>";
    h += "</table>";
  }
  return h + "<br>";
}

}  // namespace quorin
