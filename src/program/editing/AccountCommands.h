// The administrator's commands on visitor accounts. Disabling, deleting and
// a new password also log out the visitor's open sessions, so the change
// holds at once. One editing thread at a time (the console's, or the
// browser administration's handlers under its lock); the site may run
// meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

class TProgram;

// False when there is no such account or the write failed (logged).
bool SetUserDisabled(TProgram& program, int64_t userId, bool disabled);
// Deletes the account and its votes.
bool DeleteUser(TProgram& program, int64_t userId);

enum class TPasswordChange { Done, Illegal, Failed };
// A new password (the visitors' password rule applies); a disabled account
// stays disabled.
TPasswordChange SetUserPassword(TProgram& program, int64_t userId, const std::string& password);

}  // namespace quorin
