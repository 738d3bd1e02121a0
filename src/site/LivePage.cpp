/*
 * Builds the presentation page as one string of HTML. LiveOptionsOf turns the address parameters
 * into options, and LivePageHtml writes the frame of the page with an empty list and an empty
 * total. The figures travel in a JSON block made by StartData, which the page's script reads to
 * fill them in, so the block's field names must agree with the script and with the live events.
 */
#include "LivePage.h"

#include "ThumbnailName.h"
#include "core/Json.h"
#include "core/Text.h"
#include "http/UrlCodec.h"

namespace quorin {

TLiveOptions LiveOptionsOf(const TRequestParams& params) {
  TLiveOptions options;
  const auto top = ParseInteger(params.Value("top").value_or(""));
  // Anything but a whole number from 1 to 1000 leaves Top at 0: top=5 shows five targets, while
  // top=0, top=1001 and top=abc show them all.
  if (top && *top > 0 && *top <= 1000) options.Top = static_cast<int>(*top);
  options.Hide = params.Value("hide").value_or("") == "1";
  options.Dark = params.Value("theme").value_or("") == "dark";
  return options;
}

namespace {

// The state the page starts from, as the script reads it (the same fields
// as a live event, and the targets).
std::string StartData(const TPoll& poll, bool open, const TLiveOptions& options) {
  std::string targets, counts;
  int64_t total = 0;
  for (const TPollTarget& t : poll.Targets) {
    // Withheld votes become 0 before anything is written, so neither the counts nor the total of
    // the page's source give them away.
    const int64_t votes = options.Withheld ? 0 : t.VoteCount;
    const std::string thumbnail = ThumbnailPath(t.Photo);
    // A target without a photo gets an empty string rather than a bare "/"; a photo without a
    // thumbnail name is linked itself.
    const std::string photo =
        t.Photo.empty() ? "" : "/" + (thumbnail.empty() ? t.Photo : thumbnail);
    targets += (targets.empty() ? "" : ",") + std::string("{\"id\":") + std::to_string(t.TargetID) +
               ",\"name\":" + JsonQuote(t.Name) + ",\"photo\":" + JsonQuote(photo) + "}";
    // Targets without votes are left out: 3 votes for target 4 and none for target 9 give "4":3
    // and a total of 3, while both stand in the targets list.
    if (votes > 0)
      counts += (counts.empty() ? "\"" : ",\"") + std::to_string(t.TargetID) +
                "\":" + std::to_string(votes);
    total += votes;
  }
  return "{\"poll\":" + std::to_string(poll.PollID) + ",\"total\":" + std::to_string(total) +
         ",\"open\":" + (open ? "true" : "false") +
         ",\"hidden\":" + (options.Withheld ? "true" : "false") + ",\"counts\":{" + counts +
         "},\"top\":" + std::to_string(options.Top) +
         ",\"hide\":" + (options.Hide ? "true" : "false") + ",\"targets\":[" + targets + "]}";
}

}  // namespace

std::string LivePageHtml(const TPoll& poll, bool open, const TLiveOptions& options,
                         const std::string& qrSvg) {
  const std::string title = HtmlEscape(poll.Title);
  // Inside HTML the SVG needs no XML declaration.
  std::string_view qr = qrSvg;
  // The search from position 0 matches at the very start only. The view is narrowed without
  // copying, so it depends on qrSvg staying alive until the page is joined.
  if (qr.rfind("<?xml", 0) == 0) qr.remove_prefix(std::min(qr.size(), qr.find("?>") + 2));
  while (!qr.empty() && (qr.front() == '\r' || qr.front() == '\n')) qr.remove_prefix(1);
  return "<!DOCTYPE html>\r\n<html lang=\"zh-CN\">\r\n<head>\r\n<meta charset=\"GB2312\">\r\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n<title>" +
         title +
         " - 大屏幕</title>\r\n<link rel=\"stylesheet\" href=\"/Live.css\">\r\n</head>\r\n"
         "<body" +
         (options.Dark ? " class=\"dark\"" : "") + ">\r\n<header><h1>" + title +
         "</h1><span class=\"state\" id=\"liveState\">" +
         (open ? "投票进行中" : "投票已结束 · 最终排名") +
         "</span></header>\r\n<main>\r\n<ol id=\"liveBars\" "
         "aria-label=\"排名\"></ol>\r\n<aside>\r\n"
         "<div class=\"qr\" role=\"img\" aria-label=\"投票页的二维码\">" +
         std::string(qr) +
         "</div>\r\n<div class=\"scan\">扫码投票</div>\r\n<div class=\"total\">总票数<b "
         "id=\"liveTotal\">" +
         "</b></div>\r\n</aside>\r\n</main>\r\n<script type=\"application/json\" id=\"liveData\">" +
         StartData(poll, open, options) +
         "</script>\r\n<script src=\"/Live.js\"></script>\r\n</body>\r\n</html>\r\n";
}

}  // namespace quorin
