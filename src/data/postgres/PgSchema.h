// The vote database's tables on PostgreSQL: the same tables and columns as
// the SQLite file (names folded to lower case; INTEGER as bigint, REAL as
// double precision, text of any declared length as text; identities where
// the file numbers by AUTOINCREMENT), the delete triggers as trigger
// functions, the indexes the site needs, and the functions the layer's
// statements call (julianday, datetime, date over 'now' and 'localtime', as
// SQLite computes them; the Chinese collation by ICU's pinyin order).
// Every change to the site's tables notifies the channel PgWriteChannel at
// commit, with the schema's name (several sites may share a database), so
// each server's caches learn of another server's writes.
#pragma once

#include <string>
#include <vector>

namespace quorin {

inline constexpr const char* PgWriteChannel = "quorin_writes";

// Functions, collations and the notification trigger's function; each
// statement may run again (create or replace / if not exists).
const std::vector<std::string>& PgFunctionStatements();
// Drops the site's tables and creates them afresh with their triggers.
const std::vector<std::string>& PgSchemaStatements();
// What EnsureIndexes and the administration need on top: the indexes, the
// guest-vote guard's tables, the key table, the administrators and their
// audit log, the visitors' logins and failed log-ins. Idempotent.
const std::vector<std::string>& PgSupportStatements();
// The site's tables, for ClearTables and the migration (lower-case names).
const std::vector<std::string>& PgTableNames();

}  // namespace quorin
