// The collations "chinese_asc" and "chinese_desc": UTF-8 text compared with
// ICU's Chinese ("zh") collator, whose default order puts Han characters in
// pinyin order (安 < 北 < 陈). "chinese_desc" is the same with the operands
// exchanged.
#pragma once

struct sqlite3;

namespace quorin {

// Registers both collations on the connection; each gets its own collator,
// freed when the connection closes. SQLite serialises calls on one
// connection, so a collator is never used by two threads at once.
// Raises ESqliteException on failure.
void RegisterChineseCollations(sqlite3* db);

}  // namespace quorin
