#include "ServerProcess.h"

#include <unistd.h>

#include <iostream>

#include "core/Config.h"
#include "core/Log.h"
#include "core/Privileges.h"

namespace quorin {

namespace {

// Whether the port this run listens on is below 1024.
bool NeedsLowPort(const TCommandLine& line) {
  TConfig config;
  config.Read(line.Options.Home / "Config.ini");
  return line.Options.Port.value_or(config.Port()) < 1024;
}

}  // namespace

void PrepareServerProcess(const TCommandLine& line) {
  EchoLogToStandardError(StandardErrorIsJournal());
  if (::getuid() != 0 && !NeedsLowPort(line) && !DropCapabilities())
    std::cerr << "Cannot give up capabilities.\n";
}

}  // namespace quorin
