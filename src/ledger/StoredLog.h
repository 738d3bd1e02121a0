// A poll's ballot log as a database holds it: checked whole (LogAudit.h:
// entries, heads, kept heads and vote rows), or written out for checkers
// that do not trust the server (tools/verify-ballot-log.py), as one JSON
// object:
//   {"format":"quorin ballot log 1","poll":7,"publicKey":"<base64>",
//    "entries":["<entry text>",…],"heads":[<head>,…]}
// where each entry is the exact text the tree hashes, as a JSON string, and
// each head is LogJson.h's object. Reads in steps; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LogAudit.h"
#include "data/DBQuorin.h"

namespace quorin {

// Checks the poll's log; null (with `error`) when it cannot be read.
std::unique_ptr<TLogAudit> AuditStoredLog(TDBQuorin& db, int32_t pollId,
                                          const std::string& publicKey,
                                          const std::vector<TLogHeadRow>& kept, std::string& error);

// Writes the export; false (with `error`) when the log cannot be read.
bool ExportStoredLog(TDBQuorin& db, int32_t pollId, const std::string& publicKey, std::ostream& out,
                     std::string& error);

}  // namespace quorin
