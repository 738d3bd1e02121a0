// quorind: the headless voting server (options: quorind --help).
//
// The service starts at once and runs until SIGINT or SIGTERM (SIGHUP
// reloads the HTTPS certificate and key); the settings
// are saved at exit, except a port given with --port, which is for this run.
// With --restore or --compact it runs that command on the vote database
// instead (refused while a server or console uses the folder), prints one
// line and exits: 0 on success, 1 with the reason on stderr; --backup does
// the same with an online snapshot, also while a server runs there, and
// --backup-site / --restore-site with an archive of the whole site.
// With --export it writes a poll's result as CSV and exits, without
// starting anything (a server may run on the same folder meanwhile); with
// --check it checks the folder, prints its findings and exits (1: problems);
// --verify-log and --export-log check or write out a poll's ballot log;
// --add-admin, --remove-admin and --list-admins manage the administrators of
// the browser administration and exit (also beside a running server).
//
// Under systemd (standard error going to the journal) the log's entries are
// also written to standard error, so errors reach the journal beside the
// start and stop lines. Run by a user other than root (the service's own)
// on a port of 1024 or above, it gives up every capability before anything
// else starts: the unit grants one, and only to bind a port below 1024.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "admin/AdminSite.h"
#include "program/Monitoring.h"
#include "program/Program.h"
#include "program/backup/SiteArchive.h"
#include "program/backup/Snapshot.h"
#include "program/commands/AdministratorCommands.h"
#include "program/commands/CommandLine.h"
#include "program/commands/FolderCheck.h"
#include "program/commands/LogCommands.h"
#include "program/commands/MigrateCommand.h"
#include "program/commands/ServerProcess.h"
#include "program/editing/ResultExport.h"

using namespace quorin;

namespace {

// A daemon cannot ask: it says what went wrong and ends.
class THeadlessUi : public TProgramUi {
 public:
  void ShowError(const std::string& message) override { std::cerr << message << "\n"; }
  void ShowWarning(const std::string& message) override { std::cerr << message << "\n"; }
  std::optional<std::string> AskPort(const std::string& caption, const std::string&,
                                     const std::string&) override {
    std::cerr << caption << " (port in use; choose another with --port)\n";
    return std::nullopt;
  }
};

// One maintenance command; the settings are not saved.
int RunMaintenance(TProgram& program, const TCommandLine& line) {
  TNotice notice;
  switch (line.Maintenance) {
    case TMaintenanceCommand::Backup:
      notice = program.BackupVotes(line.MaintenanceFile);
      break;
    case TMaintenanceCommand::Restore:
      notice = program.RestoreVotes(line.MaintenanceFile);
      break;
    default:
      notice = program.CompactVotes();
      break;
  }
  program.ShutDown(false);
  const std::string file =
      line.MaintenanceFile.empty() ? std::string() : "：" + line.MaintenanceFile.string();
  if (notice.Ok) {
    std::cout << notice.Text << file << std::endl;
    return 0;
  }
  std::cerr << (notice.Text.empty() ? "数据库文件就是要还原的文件" : notice.Text) << file << "\n";
  return 1;
}

int RunCheck(const TCommandLine& line) {
  const TFolderCheck check =
      CheckProgramFolder(line.Options.Home, line.Options.PassphraseFile, line.Options.Port);
  for (const std::string& l : check.Lines) std::cout << l << "\n";
  std::cout << (check.Problems ? "发现 " + std::to_string(check.Problems) + " 个问题"
                               : std::string("检查通过"))
            << std::endl;
  return check.Problems ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  if (const auto exit = ReadCommandLine(TProgramKind::Server, argc, argv, line)) return *exit;
  // The local time zone read once, not checked for changes at every clock
  // reading (a system call per request); a new zone takes a restart.
  ::setenv("TZ", ":/etc/localtime", 0);
  if (line.Check) return RunCheck(line);
  if (line.Maintenance == TMaintenanceCommand::Backup)  // beside a running server too
    return BackupVoteDatabase(line.Options.Home, line.Options.PassphraseFile, line.MaintenanceFile);
  if (line.Maintenance == TMaintenanceCommand::BackupSite)  // the same
    return BackupSite(line.Options.Home, line.Options.PassphraseFile, line.MaintenanceFile);
  if (line.Maintenance == TMaintenanceCommand::RestoreSite)  // takes the folder's lock itself
    return RestoreSite(line.Options.Home, line.Options.PassphraseFile, line.MaintenanceFile);
  if (line.Admin != TAdminCommand::None)
    return RunAdminCommand(line.Options.Home, line.Options.PassphraseFile, line.Admin,
                           line.AdminName, std::cin, std::cout, std::cerr);
  if (line.Migrate)
    return MigrateToPostgres(line.Options.Home, line.Options.PassphraseFile, std::cout, std::cerr);
  if (line.VerifyLogPoll)
    return VerifyBallotLog(line.Options.Home, line.Options.PassphraseFile, line.VerifyLogPoll,
                           std::cout, std::cerr);
  if (line.ExportLogPoll)
    return ExportBallotLog(line.Options.Home, line.Options.PassphraseFile, line.ExportLogPoll,
                           line.ExportLogFile, std::cerr);
  if (line.ExportPoll)
    return ExportPollResult(line.Options.Home, line.Options.PassphraseFile, line.ExportPoll,
                            line.ExportFile);
  // Block the signals before any thread starts, so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PrepareServerProcess(line);
  TProgram program;
  THeadlessUi ui;
  if (!program.StartUp(line.Options, ui)) return 1;
  if (line.Demo) program.AddDemoPollsWhenEmpty();
  if (line.Maintenance != TMaintenanceCommand::None) return RunMaintenance(program, line);
  // The administration in the browser, beside the site (the console edits
  // the data itself).
  std::unique_ptr<THttpServerAdmin> admin = StartAdministration(program, ui);
  // Metrics and the service manager's notifications, once all listens.
  auto monitoring =
      std::make_unique<TMonitoring>(program, admin ? admin->Address() : std::string(), ui);
  std::cout << ServingText(program, admin ? admin->Address() : std::string()) << std::endl;
  if (!monitoring->MetricsUrl().empty())
    std::cout << "Metrics: " << monitoring->MetricsUrl() << std::endl;
  monitoring->Ready();

  int signal = 0;
  // SIGHUP: a renewed certificate (systemctl reload quorind).
  while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
    monitoring->Reloading();
    std::string message;
    program.ReloadTls(message);
    std::cout << message << std::endl;
    monitoring->Ready();
  }
  monitoring->Stopping();
  std::cout << "Quorin is stopping." << std::endl;
  monitoring.reset();  // its watchdog asks the service
  // First: its handlers may change the settings about to be saved.
  admin.reset();
  // A port given for this run only is not saved.
  program.ShutDown(true, line.Options.Port ? std::nullopt : std::optional<int>(program.Port()),
                   program.SessionTimeout(), std::string("Default"));
  return 0;
}
