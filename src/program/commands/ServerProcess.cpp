/*
 * Readies the server's process before any thread starts, and later words the line that tells where
 * the started server serves. The first step has only the command line, so it reads Config.ini
 * itself to learn the ports; the second asks the running program for what it really listens on.
 */
#include "ServerProcess.h"

#include <unistd.h>

#include <iostream>

#include "AdministratorCommands.h"
#include "core/Config.h"
#include "core/Log.h"
#include "core/Privileges.h"
#include "data/AdminAccounts.h"

namespace quorin {

namespace {

// Whether a port this run listens on (the site's, or HTTPS's) is below 1024.
bool NeedsLowPort(const TCommandLine& line) {
  TConfig config;
  config.Read(line.Options.Home / "Config.ini");
  const bool https = !config.TlsCertificate().empty();
  // The port given on the command line wins over Config.ini's; the HTTPS port counts only with a
  // certificate set. Port 8080 with a certificate and HTTPS on 443 gives true.
  return line.Options.Port.value_or(config.Port()) < 1024 || (https && config.TlsPort() < 1024);
}

}  // namespace

std::string ServingText(TProgram& program, const std::string& admin) {
  const std::string& list = program.ListenAddress();
  std::string host = program.SiteHost();
  if (host.empty()) host = "127.0.0.1";
  std::string text =
      "Quorin is serving http://" + host + ":" + std::to_string(program.Port()) + "/";
  if (program.TlsPort())
    text += " and https://" + host + ":" + std::to_string(program.TlsPort()) + "/";
  text += " (listening on " + (list.empty() ? "all addresses" : list) + ") from " +
          program.Home().string();
  if (!admin.empty()) {
    text += "; administration on " + admin;
    // Without an open vote database the administrators cannot be counted, so the hint is left out.
    if (program.Votes() && CountAdmins(*program.Votes()) == 0)
      text += "; no administrator yet: " + AddAdminCommand(program.Home());
  }
  return text;
}

void PrepareServerProcess(const TCommandLine& line) {
  EchoLogToStandardError(StandardErrorIsJournal());
  if (::getuid() != 0 && !NeedsLowPort(line) && !DropCapabilities())
    std::cerr << "Cannot give up capabilities.\n";
}

}  // namespace quorin
