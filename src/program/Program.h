// Start-up and shutdown of the voting server: the program folder's paths,
// Config.ini, the log, the two databases (created with their schemas when
// missing), the page engine, a free port, the HTTP host and, when the
// service ran at the last exit, the service itself. Used by the headless
// server and the console alike; everything that must be shown to or asked of
// the administrator goes through TProgramUi, the one channel to the front end.
//
// Runs on one thread (the console's or the daemon's main thread). This is
// the layer that ties the others together: it links the web, data and core
// libraries, and only the entry points and the console link it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/Config.h"
#include "core/InstanceLock.h"
#include "core/Log.h"

namespace quorin {

class TDBMisc;
class TDBQuorin;
class TWebService;
class THttpServerVote;

// What the program shows to or asks of the administrator: a message box and
// the port dialog in the console, standard error in the headless server.
class TProgramUi {
 public:
  virtual ~TProgramUi() = default;
  // An error for the administrator (start-up failures, and what the data
  // layer reports about a database file).
  virtual void ShowError(const std::string& message) = 0;
  // The port dialog: the caption names the taken port; returns the text
  // entered, or nothing when the administrator cancels.
  virtual std::optional<std::string> AskPort(const std::string& caption, const std::string& prompt,
                                             const std::string& suggestion) = 0;
  // A warning that does not stop the program (no pass phrase): shown once,
  // without waiting for an answer.
  virtual void ShowWarning(const std::string& message) = 0;
  // The running (false) or stopped (true) look of the console.
  virtual void ShowServiceState(bool /*stopped*/) {}
};

struct TStartUpOptions {
  std::filesystem::path Home;  // the program folder
  std::optional<std::filesystem::path> PassphraseFile;
  std::optional<int> Port;       // overrides the configured port for this run
  bool StartService = false;     // start the service whatever ActiveServer says
  std::filesystem::path Assets;  // shipped web assets copied into Web/ when missing
  std::string LogBaseName = "quorin";
};

class TProgram {
 public:
  static constexpr const char* TitleFormat = "Varneq投票在线 v1.0 - %s";

  TProgram();
  ~TProgram();  // ShutDown(false) when still running

  // The start-up sequence. False when it could not go on (the cause was
  // shown through the ui); the caller then ends the program. The ui must
  // outlive the program: later reports (CheckDatabaseFile) go to it too.
  bool StartUp(const TStartUpOptions& options, TProgramUi& ui);

  // Saves the settings when asked (the given values, each only when
  // present; ActiveServer from the service's state), then frees the host,
  // the engine, the vote and template databases, empties the script file and
  // closes the log, in that order.
  void ShutDown(bool saveSettings, std::optional<int> port = std::nullopt,
                std::optional<int> sessionTimeout = std::nullopt,
                std::optional<std::string> templateName = std::nullopt);

  // True when `file` opens with the vote database's pass phrase and is a
  // database of the kind `expectedName` ("Quorin" for a vote database);
  // otherwise the reason goes to the ui as an error and the result is false.
  bool CheckDatabaseFile(const std::filesystem::path& file, const std::string& expectedName);

  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& WebFolder() const { return web_; }
  const TConfig& Config() const { return config_; }
  int Port() const { return port_; }  // the port found at start-up
  // The address the site listens on ("": all addresses).
  const std::string& ListenAddress() const { return config_.ListenAddress(); }
  int SessionTimeout() const { return sessionTimeout_; }
  bool VoteDatabaseCreated() const { return voteDatabaseCreated_; }

  TDBQuorin* Votes() { return votes_.get(); }
  TDBMisc* Templates() { return misc_.get(); }
  TWebService* Service() { return service_.get(); }
  THttpServerVote* Server() { return server_.get(); }

 private:
  bool OpenDatabases();
  std::optional<int> FindFreePort(int port);
  void CopyAssets(const std::filesystem::path& from);

  TProgramUi* ui_ = nullptr;
  std::filesystem::path home_, web_;
  TConfig config_;
  TInstanceLock instance_;
  std::unique_ptr<TLogFile> log_;
  std::string passphrase_;
  int port_ = 80;
  int sessionTimeout_ = 60;
  bool voteDatabaseCreated_ = false;
  std::unique_ptr<TDBMisc> misc_;
  std::unique_ptr<TDBQuorin> votes_;
  std::unique_ptr<TWebService> service_;
  std::unique_ptr<THttpServerVote> server_;
  bool running_ = false;
};

}  // namespace quorin
