// Work that must give way to the site: backups and archives copy and check
// hundreds of megabytes while ballots arrive, and on a small machine they
// would take the cores the ballots need. RunAtLowPriority runs such work on
// a thread of its own at the lowest CPU priority (nice 19: it still runs, on
// whatever time the site leaves) and waits for it. A thread of its own,
// because an unprivileged thread cannot take its priority back.
//
// Work a person waits for (a backup asked for in the administration) runs
// under a TForegroundScope instead, at its caller's priority: at nice 19 it
// would wait, perhaps for minutes, behind any busy process of the machine,
// and so would the server's stop.
//
// Any thread. What `work` throws is thrown again to the caller.
#pragma once

#include <functional>

namespace quorin {

void RunAtLowPriority(const std::function<void()>& work);

// While one lives, RunAtLowPriority on its thread runs `work` at once, on
// that thread. Not copyable; nests.
class TForegroundScope {
 public:
  TForegroundScope();
  ~TForegroundScope();
  TForegroundScope(const TForegroundScope&) = delete;
  TForegroundScope& operator=(const TForegroundScope&) = delete;
};

}  // namespace quorin
