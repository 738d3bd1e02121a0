// quorind --migrate-to-postgresql: copies the program folder's vote
// database file (Database/Quorin.db, opened with the pass phrase) into the
// empty PostgreSQL database Config.ini's DatabaseUrl names, telling its
// progress on `out` and a failure on `err`. The server must not be running
// on the folder meanwhile. Returns the exit code (0: copied).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace quorin {

int MigrateToPostgres(const std::filesystem::path& home,
                      const std::optional<std::filesystem::path>& passphraseFile, std::ostream& out,
                      std::ostream& err);

}  // namespace quorin
