/*
 * Compiles each SQL text on its first use and hands out the same statement afterwards. The cache
 * owns the statements until Clear finalizes them; TStatementUse only rewinds one and drops its
 * bindings.
 */
#include "StatementCache.h"

#include <sqlite3.h>

namespace quorin {

sqlite3_stmt* TStatementCache::Prepare(sqlite3* db, std::string_view sql, int& rc) {
  rc = SQLITE_OK;
  const std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
#if SQLITE_VERSION_NUMBER >= 3020000
  rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                          &stmt, nullptr);
#else
  rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
#endif
  // Blank or comment-only text gives SQLITE_OK with a null statement, so rc tells that case from
  // an error; neither is cached.
  if (rc != SQLITE_OK || !stmt) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // Only texts built with values in them could fill it: start afresh then.
  if (statements_.size() >= MaxStatements) Clear();
  statements_.emplace(key, stmt);
  return stmt;
}

void TStatementCache::Clear() noexcept {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
}

TStatementUse::~TStatementUse() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

}  // namespace quorin
