/*
 * Opens an ICU collator for each of two collation names and hands it to SQLite as the comparison's
 * argument, with a callback that closes it.
 */
#include "Collation.h"

#include <sqlite3.h>
#include <unicode/ucol.h>

#include "data/SqliteError.h"

namespace quorin {

namespace {

int Compare(void* arg, int alen, const void* a, int blen, const void* b) {
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(arg), static_cast<const char*>(a),
                                        alen, static_cast<const char*>(b), blen, &err);
  // SQLite's comparison callback has no way to report an error, so text that ICU cannot compare
  // counts as equal.
  if (U_FAILURE(err)) return 0;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Exchanging the operands reverses the order: where Compare(a, b) gives -1 this gives 1, and equal
// strings still give 0.
int CompareDesc(void* arg, int alen, const void* a, int blen, const void* b) {
  return Compare(arg, blen, b, alen, a);
}

void CloseCollator(void* arg) {
  ucol_close(static_cast<UCollator*>(arg));
}

void Register(sqlite3* db, const char* name,
              int (*cmp)(void*, int, const void*, int, const void*)) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open("zh", &err);
  if (U_FAILURE(err))
    throw ESqliteException(std::string("Cannot open the Chinese collator: ") + u_errorName(err));
  int rc = sqlite3_create_collation_v2(db, name, SQLITE_UTF8, coll, cmp, CloseCollator);
  if (rc != SQLITE_OK) throw ESqliteException(sqlite3_errmsg(db), rc);
}

}  // namespace

void RegisterChineseCollations(sqlite3* db) {
  Register(db, "chinese_asc", Compare);
  Register(db, "chinese_desc", CompareDesc);
}

}  // namespace quorin
