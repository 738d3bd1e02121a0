// Start-up and shutdown of the voting server: the program folder's paths,
// Config.ini, the log, the two databases (created with their schemas when
// missing), the page engine, a free port, the HTTP host and, when the
// service ran at the last exit, the service itself. Used by the headless
// server and the console alike; what must be shown to or asked of the
// administrator goes through TStartUpUi.
//
// Runs on one thread (the console's or the daemon's main thread). This
// module ties the layers together, so it links the data and web libraries.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Config.h"
#include "InstanceLock.h"
#include "Log.h"

namespace quorin {

class TDBMisc;
class TDBQuorin;
class TWebService;
class THttpServerVote;

// What start-up shows or asks.
class TStartUpUi {
 public:
  virtual ~TStartUpUi() = default;
  // An error that ends start-up (an error box, or standard error).
  virtual void ShowError(const std::string& message) = 0;
  // The port dialog: the caption names the taken port; returns the text
  // entered, or nothing when the administrator cancels.
  virtual std::optional<std::string> AskPort(const std::string& caption, const std::string& prompt,
                                             const std::string& suggestion) = 0;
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
  // shown through the ui); the caller then ends the program.
  bool StartUp(const TStartUpOptions& options, TStartUpUi& ui);

  // Saves the settings when asked (the given values, each only when
  // present; ActiveServer from the service's state), then frees the host,
  // the engine, the vote and template databases, empties the script file and
  // closes the log, in that order.
  void ShutDown(bool saveSettings, std::optional<int> port = std::nullopt,
                std::optional<int> sessionTimeout = std::nullopt,
                std::optional<std::string> templateName = std::nullopt);

  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& WebFolder() const { return web_; }
  const TConfig& Config() const { return config_; }
  int Port() const { return port_; }  // the port found at start-up
  int SessionTimeout() const { return sessionTimeout_; }
  bool VoteDatabaseCreated() const { return voteDatabaseCreated_; }

  TDBQuorin* Votes() { return votes_.get(); }
  TDBMisc* Templates() { return misc_.get(); }
  TWebService* Service() { return service_.get(); }
  THttpServerVote* Server() { return server_.get(); }

 private:
  bool OpenDatabases(TStartUpUi& ui);
  std::optional<int> FindFreePort(int port, TStartUpUi& ui);
  void CopyAssets(const std::filesystem::path& from);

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
