// The command line of both programs, the headless server (quorind) and the
// console (quorin): one option table, one parser, one usage text. Options a
// program does not take are errors for it and are not in its usage.
//
//   --home DIR              the program folder (default: the executable's folder, or
//                           ~/.local/share/quorin for an installed program)
//   --port N                the port for this run (1-65535)
//   --passphrase-file FILE  the database pass phrase (else QUORIN_DB_PASSPHRASE)
//   --assets DIR            shipped web files copied into Web/ when missing
//   --demo                  quorind: the demo polls in a new vote database
//   --backup FILE, --restore FILE, --compact, --backup-site FILE, --restore-site FILE
//                           quorind: that maintenance command, then exit
//   --export POLL_ID [FILE] quorind: a poll's result as CSV (standard output
//                           without FILE), then exit; works beside a server
//   --check                 quorind: check the program folder without serving, then exit
//   --add-admin NAME, --remove-admin NAME, --list-admins
//                           quorind: manage the browser administration's
//                           administrators, then exit; works beside a server
//   --screenshot FILE       quorin: save a picture of the main window, then close
//   --window NAME           quorin: open that window (Home=P, SetPoll[=P], SetTarget=P)
//   --help, --version
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program/Program.h"

namespace quorin {

enum class TProgramKind { Server, Console };

// The database maintenance commands quorind runs instead of the service.
enum class TMaintenanceCommand { None, Backup, Restore, Compact, BackupSite, RestoreSite };
// The administrator commands quorind runs instead of the service.
enum class TAdminCommand { None, Add, Remove, List };

struct TCommandLine {
  TStartUpOptions Options;
  bool Demo = false;                                            // quorind
  TMaintenanceCommand Maintenance = TMaintenanceCommand::None;  // quorind
  std::filesystem::path MaintenanceFile;                        // their FILE
  int32_t ExportPoll = 0;                     // quorind --export: the poll (0: no export)
  std::filesystem::path ExportFile;           // its file; empty: standard output
  bool Check = false;                         // quorind --check
  bool Migrate = false;                       // quorind --migrate-to-postgresql
  int32_t VerifyLogPoll = 0;                  // quorind --verify-log (0: none)
  int32_t ExportLogPoll = 0;                  // quorind --export-log (0: none)
  std::filesystem::path ExportLogFile;        // its FILE
  TAdminCommand Admin = TAdminCommand::None;  // quorind --add-admin and the like
  std::string AdminName;                      // their NAME
  std::filesystem::path Screenshot;           // quorin; empty: none
  std::string Window;                         // quorin; empty: none
  bool Help = false;
  bool Version = false;
};

// The defaults of a program: its folder, the shipped assets, its log name;
// the headless server starts the service whatever Config.ini says.
TCommandLine DefaultCommandLine(TProgramKind kind);

// Parses the arguments after the program name into `line` (which holds the
// defaults). False on an unknown option, a missing value, a port that is
// not a number from 1 to 65535 or two of the commands that run instead of
// the service (maintenance, --export, --check, the administrator
// commands); `error` then
// says which.
bool ParseCommandLine(TProgramKind kind, const std::vector<std::string>& args, TCommandLine& line,
                      std::string& error);

// The usage text: the synopsis and every option the program takes.
std::string Usage(TProgramKind kind);
// "quorind 1.0" / "quorin 1.0".
std::string VersionText(TProgramKind kind);

// What main does first: parses argv; prints the usage (--help) or the
// version (--version) to standard output and returns 0, or the error and the
// usage to standard error and returns 2. Nothing when the program goes on.
std::optional<int> ReadCommandLine(TProgramKind kind, int argc, char** argv, TCommandLine& line);

}  // namespace quorin
