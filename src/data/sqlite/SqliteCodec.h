// Opening connections on keyed (SQLCipher) and plain files. Internal to the
// data layer.
//
// SQLCipher checks a key only when the file is first read, so every open
// here ends with a read of the schema: a wrong key, or a file that is not a
// database, is found at once. A plain file opened with a pass phrase is
// rewritten keyed (sqlcipher_export into a new file that atomically replaces
// the old one), because re-keying a plain file in place does nothing.
#pragma once

#include <string>

struct sqlite3;

namespace quorin {

// Opens `fileName` read-write, creating it, with the busy time-out (0: none)
// and keyed with `passphrase` (empty: a plain file), and checks that it can
// be read. Raises ESqliteException: "Invalid DatabaseName", "Cannot open file
// <path>", or SQLite's message (a wrong key or a file that is not a
// database: "file is encrypted or is not a database"). The caller closes the
// returned connection.
sqlite3* OpenDatabaseConnection(const std::string& fileName, int busyTimeoutMs,
                                const std::string& passphrase);

// Runs one statement with no result rows; raises SQLite's message.
void ExecRaw(sqlite3* db, const char* sql);

// Closes a connection (null is fine).
void CloseConnection(sqlite3* db) noexcept;

}  // namespace quorin
