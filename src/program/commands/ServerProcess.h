// What the headless server does to its own process before anything else
// starts. For the main thread, before the first thread is created.
#pragma once

#include <string>

#include "CommandLine.h"
#include "program/Program.h"

namespace quorin {

// Under systemd (standard error going to the journal) the log's entries are
// also written to standard error. Run by a user other than root on ports
// of 1024 or above (the one given, else Config.ini's, and the HTTPS port), the process gives up
// every capability: capabilities belong to threads, so later is too late.
// A failure to give them up is said on standard error; the server goes on.
void PrepareServerProcess(const TCommandLine& line);

// The line that says where a started server serves: "Quorin is serving
// http://127.0.0.1:80/ [and https://127.0.0.1:443/] (listening on all
// addresses) from /var/lib/quorin[; administration on
// http://127.0.0.1:8081/]", and while there is no administrator yet the
// command that adds the first ("; no administrator yet: quorind --home …
// --add-admin NAME"). admin: the administration's address, "" when it does
// not run.
std::string ServingText(TProgram& program, const std::string& admin);

}  // namespace quorin
