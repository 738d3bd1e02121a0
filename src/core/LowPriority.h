// Work that must give way to the site: backups and archives copy and check
// hundreds of megabytes while ballots arrive, and on a small machine they
// would take the cores the ballots need. RunAtLowPriority runs such work on
// a thread of its own at the lowest CPU priority (nice 19: it still runs, on
// whatever time the site leaves) and waits for it. A thread of its own,
// because an unprivileged thread cannot take its priority back.
//
// Any thread. What `work` throws is thrown again to the caller.
#pragma once

#include <functional>

namespace quorin {

void RunAtLowPriority(const std::function<void()>& work);

}  // namespace quorin
