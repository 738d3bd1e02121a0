// Copies a vote database from its SQLite file into a PostgreSQL database
// that has no polls, users or votes yet (quorind --migrate-to-postgresql):
// every row of the site's tables, the guest-vote guard, its key, the
// administrators and their audit log, with their numbers; the identities
// then continue where the file's AUTOINCREMENT counters stood, so no
// number is given twice. The rows are copied in one transaction on the
// target: all or none (a failed copy leaves its tables created and empty).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DBQuorin.h"

namespace quorin {

// `progress` is told each table's name and the rows copied so far. False
// with the reason in `error`.
bool CopyToPostgres(TDBQuorin& from, TDBQuorin& to, std::string& error,
                    const std::function<void(const std::string&, int64_t)>& progress = {}) noexcept;

}  // namespace quorin
