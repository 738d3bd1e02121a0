// Prepared statements kept per connection and reused, keyed by their SQL
// text, so a statement is compiled once rather than per call. Values are
// bound, never written into the text, so the program's statements form a
// fixed set; the bound is only a guard against a caller that builds texts.
// Statements are prepared as persistent where the SQLite library offers it.
// Internal to the access layer: used only while the connection's mutex is
// held, so one statement is never stepped by two threads at once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace quorin {

class TStatementCache {
 public:
  static constexpr size_t MaxStatements = 256;

  TStatementCache() = default;
  ~TStatementCache() { Clear(); }
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;

  // The statement for `sql` (its first statement), ready to bind and step;
  // null when the text holds no statement. On a preparation error returns
  // null and sets rc to SQLite's code.
  sqlite3_stmt* Prepare(sqlite3* db, std::string_view sql, int& rc);
  // Finalizes every statement (before the connection closes).
  void Clear() noexcept;
  size_t Size() const { return statements_.size(); }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Resets a statement of the cache when the caller is done with it, so it
// holds no read transaction and no bound values.
class TStatementUse {
 public:
  explicit TStatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~TStatementUse();
  TStatementUse(const TStatementUse&) = delete;
  TStatementUse& operator=(const TStatementUse&) = delete;
  sqlite3_stmt* Get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace quorin
