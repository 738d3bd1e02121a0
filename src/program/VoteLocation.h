// Where a program folder's vote database is, for the commands that open it
// without starting the program: Config.ini's DatabaseUrl when it names a
// PostgreSQL server, else the file Database/Quorin.db (also when Config.ini
// does not read). A DatabaseUrl that names no PostgreSQL server throws
// std::runtime_error saying so: it is never taken for a file.
#pragma once

#include <filesystem>
#include <string>

namespace quorin {

std::string VoteDatabaseLocation(const std::filesystem::path& home);

// The reason a command that copies or replaces the vote database file
// gives when the database is on a PostgreSQL server.
inline constexpr const char* ServerBackupText =
    "投票数据库在 PostgreSQL 服务器上，请用 pg_dump / pg_restore 或备用服务器备份和恢复";

}  // namespace quorin
