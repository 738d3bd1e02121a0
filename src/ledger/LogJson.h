// The ballot log's heads as JSON, as the site serves them, the export and
// the witness file keep them, and the verifiers read them:
//   {"poll":7,"size":40,"root":"<hex>","time":"2026-12-18T09:30:00Z",
//    "signature":"<base64>","ballots":41,"voided":1,"counts":"5:30,6:10"}
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "data/BallotLog.h"

namespace quorin {

std::string HeadJson(const TLogHeadRow& head);
// False when `text` is not such an object.
bool ParseHeadJson(std::string_view text, TLogHeadRow& head);

}  // namespace quorin
