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
// At nice 19 on a busy machine such work may take minutes, and a server
// that stops must not wait for it: the caller may pass a flag that, once
// set, asks the work to stop early; work that can stop part-way asks
// LowPriorityCancelled() (the database copy and its check do) and raises.
//
// Any thread. What `work` throws is thrown again to the caller.
#pragma once

#include <atomic>
#include <functional>

namespace quorin {

void RunAtLowPriority(const std::function<void()>& work, const std::atomic<bool>* cancel = nullptr);
// Whether the caller of the RunAtLowPriority running on this thread asked
// its work to stop; false on any other thread.
bool LowPriorityCancelled();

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
