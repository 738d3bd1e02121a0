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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HostSettings.h"
#include "core/Config.h"
#include "core/InstanceLock.h"
#include "core/Log.h"

namespace quorin {

class TDBMisc;
class TThumbnails;
class TDBQuorin;
class TWebService;
class THttpServerVote;
class TBackupSchedule;
class TLogSigner;
class TLogWitness;
class TBallotLedger;

// The notice of a disk that is full while `what` was done ("数据库备份失败"):
// said as such, so that nobody restores a database that is not damaged.
std::string DiskFullText(const std::string& what);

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
  // How backups stand (BackupStatusText), after every backup. Called on
  // the backup thread: move it to the front end's thread without waiting.
  virtual void ShowBackupState(const std::string& /*text*/) {}
  // How many requests the site's handlers work on now. Called on the
  // host's handler threads, at once, whenever the number changes: move it
  // to the front end's thread without waiting.
  virtual void ShowRequestCount(int /*requests*/) {}
};

// What a maintenance command tells the administrator: how to show it (an
// information, a warning or an error box) and the text; an empty text says
// nothing at all.
enum class TNoticeKind { Information, Warning, Error };
struct TNotice {
  bool Ok = false;
  TNoticeKind Kind = TNoticeKind::Information;
  std::string Text;
};

struct TStartUpOptions {
  std::filesystem::path Home;  // the program folder
  std::optional<std::filesystem::path> PassphraseFile;
  std::optional<int> Port;       // overrides the configured port for this run
  bool StartService = false;     // start the service whatever ActiveServer says
  std::filesystem::path Assets;  // shipped web assets copied into Web/ when missing
  std::string LogBaseName = "quorin";
  // Opens the databases for a maintenance command only: no port is looked
  // for, no service started.
  bool MaintenanceOnly = false;
  // Backups on Config.ini's schedule while the program runs (both
  // programs; tests start without).
  bool ScheduledBackups = false;
  // Thumbnails of the pictures (Thumbnails.h): a pass at start over those
  // without one, then each picture set (both programs; tests start without).
  bool Thumbnails = false;
  // The site listens on 127.0.0.1 unless Config.ini names its addresses
  // (quorind --demo).
  bool LoopbackUnlessConfigured = false;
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

  // Saves the settings when asked (the given
  // values, each only when present; ActiveServer from the service's
  // state), then frees the host, the engine, the vote and template
  // databases, empties the script file and closes the log, in that order.
  void ShutDown(bool saveSettings, std::optional<int> port = std::nullopt,
                std::optional<int> sessionTimeout = std::nullopt,
                std::optional<std::string> templateName = std::nullopt);

  // True when `file` opens with the vote database's pass phrase and is a
  // database of the kind `expectedName` ("Quorin" for a vote database);
  // otherwise the reason goes to the ui as an error and the result is false.
  bool CheckDatabaseFile(const std::filesystem::path& file, const std::string& expectedName);

  // ---- maintenance of the vote database (service stopped) ----
  // Each runs one command of the database menu and says how it went. Long
  // file copies call `tick` after every block.
  TNotice CompactVotes();
  TNotice ClearVotes(const std::function<void()>& tick = {});
  TNotice BackupVotes(const std::filesystem::path& file);
  TNotice RestoreVotes(const std::filesystem::path& file, const std::function<void()>& tick = {});
  std::filesystem::path VoteDatabaseFile() const { return home_ / "Database" / "Quorin.db"; }
  // The copy clear and restore keep of the database they replace.
  std::filesystem::path SafetyCopyFile() const { return home_ / "Database" / "Quorin.bak"; }
  // "Database/Quorin_" + today as yyyymmdd + ".bak".
  std::filesystem::path ProposedBackupFile() const;

  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& WebFolder() const { return web_; }
  const TConfig& Config() const { return config_; }
  // The options dialog's guest-vote guard: written to Config.ini and put in
  // force at once; false (nothing changed) when the file could not be
  // written.
  bool SaveGuestVoteOptions(int interval, bool byAddress);
  // The work anonymous ballots pay (Config.ini's BallotWork: auto, off or a
  // level): in force at once and written; false (nothing changed) when the
  // file could not be written.
  bool SaveBallotWork(int setting);
  // Whether visitors may register: in force at once and written to
  // Config.ini; false (nothing changed) when the file could not be written.
  bool SaveAllowRegister(bool allow);
  // The site's name and public address (Config.ini's SiteName, PublicUrl):
  // written at once; the address is in force at once, the name from the
  // service's next start. `publicUrl` is empty or passed
  // TConfig::NormalPublicUrl. False (nothing changed) when the file could
  // not be written.
  bool SaveSiteIdentity(const std::string& siteName, const std::string& publicUrl);
  int Port() const { return port_; }  // the port found at start-up
  // The addresses the site listens on ("": all addresses; a list).
  const std::string& ListenAddress() const { return config_.ListenAddress(); }
  // The listen addresses as written before a port ("192.0.2.1", "[::1]");
  // none when the site listens on every address.
  std::vector<std::string> ListenHosts() const;
  // The first of them a browser can be sent to; "" when the site listens
  // on every address (the caller picks one of the machine's).
  std::string SiteHost() const;
  // The HTTPS port, or 0 when the site has no certificate.
  int TlsPort() const;
  // Loads the certificate and key again (a renewal) for the connections
  // that follow; open ones keep theirs. False, with the reason in
  // `message` and the old pair kept, when there is none or it does not
  // load; either outcome is logged.
  bool ReloadTls(std::string& message);
  int SessionTimeout() const { return sessionTimeout_; }
  bool VoteDatabaseCreated() const { return voteDatabaseCreated_; }
  // Adds the demo polls (one online, one draft) when the vote database has
  // no poll at all (a new one, or one a failed first start left empty);
  // nothing otherwise.
  void AddDemoPollsWhenEmpty();

  TDBQuorin* Votes() { return votes_.get(); }
  TDBMisc* Templates() { return misc_.get(); }
  // The template sets of the template store, in its order ("Default"
  // first); empty before the databases are open.
  std::vector<std::string> TemplateNames();
  TWebService* Service() { return service_.get(); }
  THttpServerVote* Server() { return server_.get(); }
  // ---- the voting site, as both front ends control it (null-safe: before
  // the service exists these do nothing and report it stopped) ----
  // Whether the voting service is listening.
  bool ServiceRunning() const;
  // Starts the service on `port` of the configured addresses with that
  // session time-out, the default template set in force; false when it
  // could not start (logged).
  bool StartService(int port, int sessionTimeoutMinutes);
  void StopService();
  // The port the service was last bound to (the start-up's until the
  // front end starts it on another).
  int ServicePort() const;
  // The poll the home address leads to (0: the home page); any thread.
  int32_t HomePollID() const;
  void SetHomePoll(int32_t pollId);
  // Whether visitors may register, in force now (not written to Config.ini).
  bool AllowRegister() const;
  void SetAllowRegister(bool allow);
  // The file a path of the public site serves (as the site resolves it:
  // the template folder first, then the web folder); empty when none.
  std::filesystem::path ResolveSiteFile(const std::string& path);
  // The folder of the template set in force.
  std::filesystem::path TemplateFolder() const;
  // How the site is reached (HTTPS, keep-alive, proxies' header), as read
  // from Config.ini at start-up.
  const THostOptions& SiteHostOptions() const { return siteOptions_; }
  // The backups of Database/Backup (scheduled when the options ask, and
  // on demand); null until the databases are open.
  TBackupSchedule* Backups() { return backups_.get(); }
  // The thumbnail maker; null unless started with TStartUpOptions::Thumbnails.
  TThumbnails* Thumbnails() { return thumbnails_.get(); }
  std::filesystem::path BackupFolder() const { return home_ / "Database" / "Backup"; }
  // The ballot log's builder and signer; null before the service exists or
  // when its key file cannot be read or made (shown).
  const TBallotLedger* Ledger() const { return ledger_.get(); }
  // The files beside the vote database that sign the ballot log's heads and
  // keep a copy of each (LogSigner.h, LogWitness.h).
  static std::filesystem::path LogKeyFile(const std::filesystem::path& home) {
    return home / "Database" / "Quorin.log.key";
  }
  static std::filesystem::path LogWitnessFile(const std::filesystem::path& home) {
    return home / "Database" / "Quorin.log.heads";
  }

 private:
  bool OpenDatabases();
  // Begins the ballot logs and their builder (shown and skipped on failure).
  void StartLedger(TProgramUi& ui);
  // After the vote database was restored or cleared in place: the ballot
  // logs begin again from it.
  void VotesReplaced();
  // The vote database on the PostgreSQL server `url` (Config.ini's
  // DatabaseUrl), its tables created when it has none. False (shown) when
  // the server cannot be reached.
  bool OpenVoteServer(const std::string& url);
  // No scheduled backup runs while the result lives (maintenance commands).
  std::unique_lock<std::mutex> HoldBackups();
  // The ballot ledger's own handles on the vote file closed while the
  // result lives (the file is compacted, cleared or replaced).
  std::shared_ptr<void> PauseLedgerReads();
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
  std::unique_ptr<TLogSigner> signer_;
  std::unique_ptr<TLogWitness> witness_;
  std::unique_ptr<TBallotLedger> ledger_;
  std::unique_ptr<TWebService> service_;
  std::unique_ptr<THttpServerVote> server_;
  THostOptions siteOptions_;
  std::unique_ptr<TBackupSchedule> backups_;
  std::unique_ptr<TThumbnails> thumbnails_;
  bool running_ = false;
};

}  // namespace quorin
