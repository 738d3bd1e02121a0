// quorind: the headless voting server (options: quorind --help).
//
// The service starts at once and runs until SIGINT or SIGTERM; the settings
// are saved at exit, except a port given with --port, which is for this run.
#include <csignal>
#include <iostream>

#include "data/DemoPoll.h"
#include "program/CommandLine.h"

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

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  if (const auto exit = ReadCommandLine(TProgramKind::Server, argc, argv, line)) return *exit;
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  TProgram program;
  THeadlessUi ui;
  if (!program.StartUp(line.Options, ui)) return 1;
  if (line.Demo && program.VoteDatabaseCreated()) CreateDemoPoll(*program.Votes());
  const std::string& address = program.ListenAddress();
  std::cout << "Quorin is serving http://" << (address.empty() ? "127.0.0.1" : address) << ":"
            << program.Port() << "/ (listening on " << (address.empty() ? "all addresses" : address)
            << ") from " << program.Home().string() << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  std::cout << "Quorin is stopping." << std::endl;
  // A port given for this run only is not saved.
  program.ShutDown(true, line.Options.Port ? std::nullopt : std::optional<int>(program.Port()),
                   program.SessionTimeout(), std::string("Default"));
  return 0;
}
