/*
 * Switches polls on and off line and keeps the home poll in step, checking for targets before
 * anything is changed.
 */
#include "PollState.h"

#include "data/DBQuorin.h"
#include "data/PollList.h"
#include "program/Program.h"

namespace quorin {

bool MayGoOnline(TProgram& program, int64_t pollId) {
  return !ReadPollTargets(*program.Votes(), pollId).empty();
}

void LeaveHome(TProgram& program, int64_t pollId) {
  if (program.HomePollID() == pollId) program.SetHomePoll(0);
}

TPollSwitch SetPollOnline(TProgram& program, int64_t pollId, bool online) {
  if (online && !MayGoOnline(program, pollId)) return TPollSwitch::NoTargets;
  // The home setting is cleared before the database write, so it stays cleared even if that write
  // then fails.
  if (!online) LeaveHome(program, pollId);
  return program.Votes()->SetPollActive(pollId, online ? 1 : 0) ? TPollSwitch::Done
                                                                : TPollSwitch::Failed;
}

}  // namespace quorin
