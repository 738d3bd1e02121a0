// Visitor accounts in the User table: registration, login lookup, profile,
// vote history, the details the site's overlays show, and the
// administrator's commands. Every value bound.
//
// The Password column holds the password hash text (see core/PasswordHash.h);
// an account the administrator disabled has "!" in front of it, so that no
// hash can match while the file keeps its columns. The guest row (UserID 0)
// is not an account: it is never found, changed or deleted here.
//
// User names are unique without regard to ASCII letter case. Reads marked
// noexcept log a failure and give the empty value stated; the others raise
// ESqliteException. Writes run in their own transaction under the vote
// database's lock. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBQuorin.h"

namespace quorin {

// The fields of the registration and profile forms, checked by the caller.
struct TUserProfile {
  std::string UserName;  // set at registration only
  std::string Name, Sex, ID, Unit, Address, EMail, Phone, QQ, Photo, IP, Note;
  std::string Birthday;  // "YYYY-MM-DD" or "" (stored as a Julian day number)
};

// What a login needs of an account.
struct TAccount {
  int64_t UserID = 0;
  std::string UserName;      // as stored
  std::string PasswordHash;  // without the disabled mark
  bool Disabled = false;
};

enum class TRegisterResult { Created, NameTaken, Failed };

// One poll a user voted in, with the names chosen (space-separated).
struct TUserVote {
  int64_t PollID = 0;
  std::string Title;  // "" for a poll that no longer exists
  std::string TargetNames;
  double CreateDate = 0;  // Julian day number of the latest row
  std::string Receipt;    // the ballot log's receipt of the latest ballot ("" none)
};

// What the target overlay shows.
struct TTargetDetail {
  std::string Name, Note, Photo;
};

// What the voter overlay shows: nothing private.
struct TUserDetail {
  std::string UserName, Name, Sex, Unit, Photo;
};

// The account of a user name (any letter case); nullopt when there is none.
std::optional<TAccount> FindAccount(TDBQuorin& db, const std::string& userName);
// The account of a user number; nullopt for none or the guest row.
std::optional<TAccount> ReadAccount(TDBQuorin& db, int64_t userId);

// Adds a user row (Permission 0, created now) unless the name is taken, in
// one transaction. userId: the new row's number when Created.
TRegisterResult RegisterUser(TDBQuorin& db, const TUserProfile& profile,
                             const std::string& passwordHash, int64_t& userId) noexcept;
// The profile of a user (UserName filled); nullopt for none, the guest row
// or a failed read.
std::optional<TUserProfile> ReadProfile(TDBQuorin& db, int64_t userId) noexcept;
// Replaces the profile fields (not the name) and the password hash (kept
// when `passwordHash` is empty) of an enabled account; false when there is
// none or the write failed.
bool UpdateProfile(TDBQuorin& db, int64_t userId, const TUserProfile& profile,
                   const std::string& passwordHash) noexcept;

// The polls the user voted in, and a page of them, the latest vote first.
int64_t CountUserVotes(TDBQuorin& db, int64_t userId) noexcept;
std::vector<TUserVote> ReadUserVotes(TDBQuorin& db, int64_t userId, int64_t offset,
                                     int64_t count) noexcept;

// A target of an online poll it is linked to; nullopt otherwise.
std::optional<TTargetDetail> ReadTargetDetail(TDBQuorin& db, int64_t pollId,
                                              int64_t targetId) noexcept;
// A registered user's public detail; nullopt for none or the guest row.
std::optional<TUserDetail> ReadUserDetail(TDBQuorin& db, int64_t userId) noexcept;

// ---- the administrator's commands (false: no such account, or failed) ----

bool SetAccountDisabled(TDBQuorin& db, int64_t userId, bool disabled) noexcept;
// A new password hash; a disabled account stays disabled.
bool SetAccountPassword(TDBQuorin& db, int64_t userId, const std::string& passwordHash) noexcept;
// Deletes the account and, with it, its votes.
bool DeleteAccount(TDBQuorin& db, int64_t userId) noexcept;
// The accounts whose user name, name, unit or e-mail contains `search`
// ("" for all), by number: UserID, Username, Name, Unit, EMail, Phone,
// CreateDate (Julian), Disabled (0/1), Votes (rows in JoinUser). Never the
// password. Raises ESqliteException with SQLite's message when the query
// fails (nothing is logged: the record browser shows it).
std::unique_ptr<TSQLiteTable> ReadAccounts(TDBQuorin& db, const std::string& search, int64_t offset,
                                           int64_t count);

}  // namespace quorin
