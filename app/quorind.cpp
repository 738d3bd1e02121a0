// quorind: the headless voting server.
//
//   quorind [--home DIR] [--port N] [--passphrase-file FILE] [--demo]
//
// DIR is the program folder (default: the executable's folder) holding
// Config.ini, Database/, Web/ and Log/, created when missing. The service
// starts at once and runs until SIGINT or SIGTERM; the settings are saved at
// exit. --port overrides the configured port for this run. The database pass
// phrase comes from FILE or from QUORIN_DB_PASSPHRASE. --demo adds a demo
// poll to a new vote database.
#include <csignal>
#include <filesystem>
#include <iostream>

#include "core/StartUp.h"
#include "core/Text.h"
#include "data/DemoPoll.h"

namespace fs = std::filesystem;
using namespace quorin;

namespace {

// A daemon cannot ask: it says what went wrong and ends.
class THeadlessUi : public TStartUpUi {
 public:
  void ShowError(const std::string& message) override { std::cerr << message << "\n"; }
  std::optional<std::string> AskPort(const std::string& caption, const std::string&,
                                     const std::string&) override {
    std::cerr << caption << " (port in use; choose another with --port)\n";
    return std::nullopt;
  }
};

struct TArgs {
  TStartUpOptions options;
  bool demo = false;
};

bool ParseArgs(int argc, char** argv, TArgs& args) {
  auto& o = args.options;
  o.Home = fs::canonical("/proc/self/exe").parent_path();
  o.Assets = QUORIN_ASSETS_DIR;
  o.StartService = true;
  o.LogBaseName = "quorind";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--home" && hasValue) {
      o.Home = argv[++i];
    } else if (a == "--passphrase-file" && hasValue) {
      o.PassphraseFile = argv[++i];
    } else if (a == "--port" && hasValue) {
      const auto port = ParseInteger(argv[++i]);
      if (!port || *port < 1 || *port > 65535) return false;
      o.Port = static_cast<int>(*port);
    } else if (a == "--assets" && hasValue) {
      o.Assets = argv[++i];
    } else if (a == "--demo") {
      args.demo = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  if (!ParseArgs(argc, argv, args)) {
    std::cerr << "usage: quorind [--home DIR] [--port N] [--passphrase-file FILE] [--demo]\n";
    return 2;
  }
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  TProgram program;
  THeadlessUi ui;
  if (!program.StartUp(args.options, ui)) return 1;
  if (args.demo && program.VoteDatabaseCreated()) CreateDemoPoll(*program.Votes());
  std::cout << "Quorin is serving http://127.0.0.1:" << program.Port() << "/ from "
            << program.Home().string() << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  std::cout << "Quorin is stopping." << std::endl;
  // A port given for this run only is not saved.
  program.ShutDown(true, args.options.Port ? std::nullopt : std::optional<int>(program.Port()),
                   program.SessionTimeout(), std::string("Default"));
  return 0;
}
