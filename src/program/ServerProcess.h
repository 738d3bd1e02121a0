// What the headless server does to its own process before anything else
// starts. For the main thread, before the first thread is created.
#pragma once

#include "CommandLine.h"

namespace quorin {

// Under systemd (standard error going to the journal) the log's entries are
// also written to standard error. Run by a user other than root on a port
// of 1024 or above (the one given, else Config.ini's), the process gives up
// every capability: capabilities belong to threads, so later is too late.
// A failure to give them up is said on standard error; the server goes on.
void PrepareServerProcess(const TCommandLine& line);

}  // namespace quorin
