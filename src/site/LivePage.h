// The presentation page of a poll, for a projector in the room where it is
// voted (/Live.htm?PollID=N): its title, a large QR code of its address,
// the total, and its targets as bars with photo, name, count and share,
// sorted by count. Its script (/Live.js, with /Live.css) follows the poll's
// live counts (LiveFeed.h). Options in the address: top=N shows the first
// N only, hide=1 hides the counts until the poll closes, theme=dark.
// Pure; any thread.
#pragma once

#include <string>

#include "data/QuorinClass.h"
#include "http/RequestParams.h"

namespace quorin {

struct TLiveOptions {
  int Top = 0;  // 0: every target
  bool Hide = false;
  bool Dark = false;
  // Not an option: the poll shows no counts now (its statistics wait for
  // its closing, or are never shown); the page then has none.
  bool Withheld = false;
};
TLiveOptions LiveOptionsOf(const TRequestParams& params);

// The page (UTF-8; the site encodes it as it sends it) for `poll` as loaded
// with its targets and counts; `open` whether it takes ballots; `qrSvg` the
// code of its address ("" for none).
std::string LivePageHtml(const TPoll& poll, bool open, const TLiveOptions& options,
                         const std::string& qrSvg);

}  // namespace quorin
