// The administrators of the browser administration and its audit log, in
// two tables of the vote database that older readers of the file ignore:
// QuorinAdmin (Name, Password: an Argon2id hash text, CreateDate) and
// QuorinAudit (AuditID, CreateDate, AdminName, IP, Action, Detail).
// Administrators are not visitor accounts: a visitor's name and password
// never open the administration.
//
// Names are unique without regard to ASCII letter case. Every value bound.
// Writes run in their own transaction under the vote database's lock;
// failures are logged and reported as stated. Any thread; another process
// (quorind --add-admin beside a running server) may write them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DBQuorin.h"

namespace quorin {

struct TAdminRow {
  std::string Name;
  double CreateDate = 0;  // Julian day number, local time
};

struct TAuditRow {
  int64_t AuditID = 0;
  double CreateDate = 0;  // Julian day number, local time
  std::string AdminName, IP, Action, Detail;
};

// Creates the two tables when missing; false when that failed (logged).
bool EnsureAdminTables(TDBQuorin& db) noexcept;

enum class TAdminWrite { Added, Replaced, Failed };
// Adds the administrator, or gives an existing one (any letter case) the
// new password hash.
TAdminWrite WriteAdmin(TDBQuorin& db, const std::string& name,
                       const std::string& passwordHash) noexcept;
// False when there is no such administrator or the write failed.
bool RemoveAdmin(TDBQuorin& db, const std::string& name) noexcept;
// How many administrators there are; 0 also when the table is missing (a
// file no server has opened since administrators came) or the read failed.
// Changes nothing.
int64_t CountAdmins(TDBQuorin& db) noexcept;
// Every administrator, by name; empty on failure.
std::vector<TAdminRow> ReadAdmins(TDBQuorin& db) noexcept;
// The stored name and hash of an administrator (any letter case); none when
// there is no such one or the read failed.
std::optional<std::pair<std::string, std::string>> FindAdmin(TDBQuorin& db,
                                                             const std::string& name) noexcept;

// Appends one entry dated now; false when the write failed (logged).
bool AppendAudit(TDBQuorin& db, const std::string& adminName, const std::string& ip,
                 const std::string& action, const std::string& detail) noexcept;
int64_t CountAudit(TDBQuorin& db) noexcept;
// The entries newest first, from `offset`, at most `count`.
std::vector<TAuditRow> ReadAudit(TDBQuorin& db, int64_t offset, int64_t count) noexcept;

}  // namespace quorin
