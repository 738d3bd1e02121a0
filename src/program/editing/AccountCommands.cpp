/*
 * Changes the account in the vote database first and ends the visitor's sessions only once that
 * write has succeeded, so a failed command leaves the visitor logged in as before.
 */
#include "AccountCommands.h"

#include "core/PasswordHash.h"
#include "data/AccountRules.h"
#include "data/UserAccounts.h"
#include "program/Program.h"
#include "site/HttpServerVote.h"

namespace quorin {

namespace {

void EndSessions(TProgram& program, int64_t userId) {
  // The program may have no server at the moment; then there is nothing to end.
  if (THttpServerVote* server = program.Server()) server->EndSessionsOf(userId);
}

}  // namespace

bool SetUserDisabled(TProgram& program, int64_t userId, bool disabled) {
  if (!SetAccountDisabled(*program.Votes(), userId, disabled)) return false;
  // Enabling an account again leaves its sessions alone.
  if (disabled) EndSessions(program, userId);
  return true;
}

bool DeleteUser(TProgram& program, int64_t userId) {
  if (!DeleteAccount(*program.Votes(), userId)) return false;
  EndSessions(program, userId);
  return true;
}

TPasswordChange SetUserPassword(TProgram& program, int64_t userId, const std::string& password) {
  if (!IsLegalPassword(password)) return TPasswordChange::Illegal;
  const std::string hash = TPasswordHash::Hash(password);
  // An empty hash means hashing failed; it must not reach the account row.
  if (hash.empty() || !SetAccountPassword(*program.Votes(), userId, hash))
    return TPasswordChange::Failed;
  EndSessions(program, userId);
  return TPasswordChange::Done;
}

}  // namespace quorin
