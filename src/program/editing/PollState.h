// A poll's state as both front ends change it, one rule for the console and
// the browser administration alike:
//  - a poll goes on line only when it has at least one target (voters must
//    find something to choose); otherwise nothing changes;
//  - a poll that goes off line, or is deleted, stops being the site's home
//    poll when it is it; another poll's change leaves the home poll alone
//    (the administrator's choice of home stays until it no longer holds).
//
// On the editing thread (the console's, or the administration's handlers
// under its lock); the site may run meanwhile.
#pragma once

#include <cstdint>

namespace quorin {

class TProgram;

enum class TPollSwitch { Done, NoTargets, Failed };

// Puts the poll on or off line by the rule above. NoTargets: it has none
// and stays off line. Failed: the database refused (logged).
TPollSwitch SetPollOnline(TProgram& program, int64_t pollId, bool online);
// Whether the poll may go on line now (it has a target).
bool MayGoOnline(TProgram& program, int64_t pollId);
// After the poll went off line or was deleted: the home address no longer
// leads to it.
void LeaveHome(TProgram& program, int64_t pollId);

}  // namespace quorin
