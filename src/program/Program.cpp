#include "Program.h"

#include <sys/stat.h>

#include <random>

#include "core/FileCopy.h"
#include "core/Passphrase.h"
#include "core/Text.h"
#include "data/AdminAccounts.h"
#include "data/BallotLog.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/DemoPoll.h"
#include "data/PollList.h"
#include "data/SeedTemplates.h"
#include "http/ListenAddress.h"
#include "ledger/BallotLedger.h"
#include "program/backup/BackupSchedule.h"
#include "program/editing/Attachments.h"
#include "program/editing/QrCode.h"
#include "program/editing/Thumbnails.h"
#include "site/ClientScript.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

namespace quorin {

namespace fs = std::filesystem;

TProgram::TProgram() = default;

TProgram::~TProgram() {
  // Settings are not saved on this path; that takes an earlier ShutDown(true).
  if (running_) ShutDown(false);
}

void TProgram::CopyAssets(const fs::path& from) {
  std::error_code ec;
  if (from.empty() || !fs::is_directory(from, ec)) return;
  // increment sets `ec` anew after each entry, so a file that fails to copy is passed over, and
  // only a failure of the walk itself ends the loop.
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Keeps the tree's shape: "Template/Default/a.html" under `from` lands at the same place under
    // Web.
    const fs::path target = web_ / fs::relative(it->path(), from, ec);
    if (it->is_directory(ec))
      fs::create_directories(target, ec);
    else if (!fs::exists(target, ec) && fs::copy_file(it->path(), target, ec))
      // never overwrite what is there; the copy is the owner's alone, whatever the source's mode
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
}

bool TProgram::StartUp(const TStartUpOptions& options, TProgramUi& ui) {
  ui_ = &ui;
  // What the program creates in its folder is the service account's alone,
  // and no core file can carry the pass phrase away.
  ::umask(077);
  DisableCoreDumps();
  home_ = fs::absolute(options.Home);
  web_ = home_ / "Web";
  std::error_code ec;
  fs::create_directories(home_, ec);
  if (!instance_.Acquire(home_)) {
    // The console hands over to a running console before it gets here, so
    // the holder is the headless server or a console that cannot be reached.
    ui.ShowError("另一个Varneq投票在线程序（控制台或后台服务）正在使用程序文件夹 \"" +
                 home_.string() + "\"，本程序不能同时运行。");
    return false;
  }
  running_ = true;
  for (const fs::path& folder :
       {home_ / "Database", web_ / "Template" / "Default", web_ / "Attachment" / "Temp"})
    fs::create_directories(folder, ec);
  CopyAssets(options.Assets);

  config_.Read(home_ / "Config.ini");
  if (options.LoopbackUnlessConfigured) config_.UseListenAddressWhenUnset("127.0.0.1");
  port_ = options.Port.value_or(config_.Port());
  sessionTimeout_ = config_.SessionTimeout();

  log_ = std::make_unique<TLogFile>(home_ / "Log", options.LogBaseName);
  log_->PurgeOldFiles(config_.LogKeepDays());
  log_->SetFormat(config_.LogJson() ? TLogFormat::Json : TLogFormat::Text,
                  config_.LogToJournal() ? TLogTarget::Journal : TLogTarget::Files);
  if (config_.LogToJournal()) EchoLogToStandardError(false);  // the entries are there already
  SetProgramLog(log_.get());

  try {
    passphrase_ = LoadPassphrase(options.PassphraseFile);
  } catch (const std::exception& e) {
    ui.ShowError(e.what());
    ShutDown(false);
    return false;
  }
  if (passphrase_.empty()) {
    const std::string warning = "未设置数据库口令，数据库文件没有加密。请用环境变量 " +
                                std::string(PassphraseVariable) +
                                " 或 --passphrase-file 提供口令。";
    Log(warning);
    ui.ShowWarning(warning);
  }
  const bool opened = OpenDatabases();
  WipeSecret(passphrase_);  // the handles keep what they need to reconnect
  if (!opened) {
    ShutDown(false);
    return false;
  }
  // A new site: one anonymous ballot per browser per poll per day, written
  // at once (the other keys are written at the first normal exit).
  if (voteDatabaseCreated_ && !config_.GuestVoteIntervalGiven())
    config_.WriteGuestVoteOptions(home_ / "Config.ini", TConfig::NewSiteGuestVoteInterval,
                                  config_.GuestVoteByAddress());
  if (options.MaintenanceOnly) return true;
  backups_ = std::make_unique<TBackupSchedule>(
      *votes_, BackupFolder(), std::chrono::hours(config_.BackupEveryHours()), config_.BackupKeep(),
      [this](const TBackupStatus& status) { ui_->ShowBackupState(BackupStatusText(status)); });
  // A vote database on a PostgreSQL server is backed up with the server's
  // own tools; the schedule copies files.
  if (options.ScheduledBackups && !votes_->IsPostgres()) backups_->Start();
  if (options.Thumbnails) {
    thumbnails_ = std::make_unique<TThumbnails>(web_);
    SetFileListener([thumbnails = thumbnails_.get()](const fs::path& f) { thumbnails->Queue(f); });
    thumbnails_->Start();
  }
  service_ = std::make_unique<TWebService>(*votes_, *misc_, web_, config_.Template());
  service_->SetQrSvgMaker([](const std::string& address) {
    const auto code = EncodeQr(address);
    return code ? QrSvg(*code) : std::string();
  });
  StartLedger(ui);
  service_->SetMobileTemplateName(config_.MobileTemplate());
  service_->SetSiteName(config_.SiteName());
  service_->SetAllowRegister(config_.AllowRegister());
  service_->SetGuestVoteRules(config_.GuestVoteInterval(), config_.GuestVoteByAddress());
  service_->Work().Price().SetSetting(config_.BallotWork());
  THostSettings host;
  if (std::string error; !ReadHostSettings(config_, home_, host, error)) {
    ui.ShowError(error);
    ShutDown(false);
    return false;
  }
  const auto port = FindFreePort(port_);
  if (!port) {
    ShutDown(false);
    return false;
  }
  port_ = *port;
  server_ = std::make_unique<THttpServerVote>(*service_, *votes_, true);
  server_->MeasureAs("site");
  server_->SetBinding(config_.ListenAddress(), port_, int64_t{sessionTimeout_} * 60000);
  server_->SetTrustedProxies(std::move(host.Proxies));
  // A ballot's handler mostly waits for its batch's commit (a sync to disk,
  // or a database server's round trips), not the CPU: the more wait at once,
  // the more share a commit. With 20 the file's writer was the limit, each
  // ballot a row of its own beside its log entry.
  host.Options.Handlers = THttpServerBase::MaxConnections * 4;
  siteOptions_ = host.Options;
  server_->SetHostOptions(host.Options);
  server_->SetRegistrationsPerHour(config_.RegistrationsPerHour());
  server_->SetMaxLiveStreams(static_cast<size_t>(config_.MaxLiveStreams()));
  // Before the first start: the handler threads read the callback unlocked.
  server_->SetConnectionCallback([&ui](int requests) { ui.ShowRequestCount(requests); });
  if (config_.ActiveServer() == 1 || options.StartService) {
    if (!server_->StartServer()) {
      ui.ShowError("服务器启动失败");
      ShutDown(false);
      return false;
    }
    ui.ShowServiceState(false);
  } else {
    ui.ShowServiceState(true);
  }
  return true;
}

// The caller must keep the returned lock in a variable for as long as its work lasts, as
// CompactVotes does. Without a schedule it is an empty lock that holds nothing.
std::unique_lock<std::mutex> TProgram::HoldBackups() {
  return backups_ ? backups_->Hold() : std::unique_lock<std::mutex>();
}

bool TProgram::ServiceRunning() const {
  return server_ && server_->IsActive();
}

bool TProgram::StartService(int port, int sessionTimeoutMinutes) {
  if (!server_ || !service_) return false;
  service_->SetTemplateName("Default");
  // Bound again before each start, since the port and the timeout may differ from those of
  // StartUp.
  server_->SetBinding(config_.ListenAddress(), port, int64_t{sessionTimeoutMinutes} * 60000);
  return server_->StartServer();
}

int TProgram::ServicePort() const {
  // Before there is a server this is the port StartUp has settled on so far.
  return server_ ? server_->Port() : port_;
}

void TProgram::StopService() {
  if (server_) server_->StopServer();
}

int32_t TProgram::HomePollID() const {
  return service_ ? service_->HomePollID() : 0;
}

void TProgram::SetHomePoll(int32_t pollId) {
  if (service_) service_->SetHomePoll(pollId);
}

bool TProgram::AllowRegister() const {
  // The service's value comes first, as it may have changed since Config.ini was read.
  return service_ ? service_->AllowRegister() : config_.AllowRegister();
}

// Changes the running service only; the value reaches Config.ini when ShutDown saves the settings.
// SaveAllowRegister writes it at once.
void TProgram::SetAllowRegister(bool allow) {
  if (service_) service_->SetAllowRegister(allow);
}

std::filesystem::path TProgram::ResolveSiteFile(const std::string& path) {
  return service_ ? service_->ResolveFile(path) : std::filesystem::path();
}

std::filesystem::path TProgram::TemplateFolder() const {
  return service_ ? service_->TemplateFolder() : std::filesystem::path();
}

bool TProgram::SaveAllowRegister(bool allow) {
  if (!config_.WriteAllowRegister(home_ / "Config.ini", allow)) return false;
  if (service_) service_->SetAllowRegister(allow);
  return true;
}

bool TProgram::OpenDatabases() {
  const fs::path miscFile = home_ / "Database" / "Misc.db";
  const fs::path voteFile = home_ / "Database" / "Quorin.db";
  const bool miscExisted = fs::exists(miscFile);
  // A restore or a clear killed half-way leaves its working copy behind.
  std::error_code ec;
  for (const std::string& left :
       {voteFile.string() + ".restoring", SafetyCopyFile().string() + ".tmp"})
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(left + suffix, ec);
  // Asked before the database is opened, because opening creates the file. The answer decides
  // whether a schema is made and how a failure is worded.
  const bool voteExisted = fs::exists(voteFile);
  voteDatabaseCreated_ = !voteExisted;
  // A new file: errors are logged and shown as they are. An existing file
  // that will not open is named, and left as it is.
  auto open = [&](auto& handle, const fs::path& file, bool existed, const char* lockName) {
    using THandle = typename std::decay_t<decltype(handle)>::element_type;
    try {
      handle = std::make_unique<THandle>(file.string(), 1000, lockName, passphrase_);
      if (!existed) handle->CreateSchema();
      return true;
    } catch (const std::exception& e) {
      // Tested before the general case, or a full disk would be reported as an illegal database.
      if (existed && DiskIsFull(file.parent_path())) {
        // Not a damaged file: nothing to restore, only room to make.
        Log(e.what());
        ui_->ShowError(DiskFullText("无法打开数据库 \"" + file.string() + "\""));
      } else if (existed) {
        ui_->ShowError("非法数据库 \"" + file.string() + "\" ");
      } else {
        Log(e.what());
        ui_->ShowError(e.what());
      }
      return false;
    }
  };
  if (!open(misc_, miscFile, miscExisted, "")) return false;
  // With a DatabaseUrl the local vote file is not opened, and OpenVoteServer sets
  // voteDatabaseCreated_ again from what it finds on the server.
  if (!config_.DatabaseUrl().empty()) {
    if (!OpenVoteServer(config_.DatabaseUrl())) return false;
  } else if (!open(votes_, voteFile, voteExisted, TDBQuorin::LockName)) {
    return false;
  }
  // A template store from before the pages for phones gets them.
  misc_->AddTemplateSet(MobileTemplateName, MobileTemplates());
  // Votes are acknowledged only once they are on disk: WAL with full syncs
  // commits durably and several times faster than the rollback journal.
  try {
    votes_->SetJournalMode(true);
    votes_->SetDurableCommits(true);
  } catch (const std::exception& e) {
    // Logged only: a database that refuses these modes does not stop the start.
    Log(e.what());
  }
  // Done at every start, not only for a new database, so that an existing one gets what it lacks.
  votes_->EnsureIndexes();
  EnsureAdminTables(*votes_);
  return true;
}

bool TProgram::OpenVoteServer(const std::string& url) {
  if (const std::string problem = DatabaseUrlProblem(url); !problem.empty()) {
    Log(problem);
    ui_->ShowError(problem);
    return false;
  }
  try {
    // The pass phrase is for database files, so a server connection gets an empty one.
    votes_ = std::make_unique<TDBQuorin>(url, 1000, TDBQuorin::LockName, "");
    // There is no file to look for on a server, so a missing schema is what marks a new database.
    voteDatabaseCreated_ = !votes_->HasSchema();
    if (voteDatabaseCreated_) votes_->CreateSchema();
    return true;
  } catch (const std::exception& e) {
    Log(e.what());
    // The address goes through ShownLocation because a database URL can contain a password.
    ui_->ShowError("无法连接数据库 \"" + ShownLocation(url) + "\"：" + e.what());
    return false;
  }
}

std::vector<std::string> TProgram::TemplateNames() {
  return misc_ ? misc_->TemplateNames() : std::vector<std::string>{};
}

// Asks until a port is free or the answer is declined. The port is only tested and not kept, so
// another program can still take it before the server starts.
std::optional<int> TProgram::FindFreePort(int port) {
  std::mt19937 random(std::random_device{}());
  // The remainder runs from 0 to 64511, so suggestions lie between 1024 and 65535.
  auto suggest = [&] { return static_cast<int>(random() % 64512) + 1024; };
  while (!THttpServerBase::IsPortFree(config_.ListenAddress(), port)) {
    const std::string suggestion = std::to_string(suggest());
    const auto answer = ui_->AskPort("端口 " + std::to_string(port) + " 已被占用，请尝试使用新端口",
                                     "推荐端口 (1024-65535)", suggestion);
    if (!answer) return std::nullopt;
    const std::string text = Trim(*answer);
    // An empty answer tests the same port again and, if it is still taken, asks with a new
    // suggestion.
    if (text.empty()) continue;
    const auto n = ParseInteger(text);
    // Ports below 1024 are accepted when typed, such as 80. Text that is no number, or one out of
    // range such as 70000, is replaced by a random port, which the loop then tests.
    port = (n && *n >= 1 && *n <= 65535) ? static_cast<int>(*n) : suggest();
  }
  return port;
}

bool TProgram::CheckDatabaseFile(const fs::path& file, const std::string& expectedName) {
  std::string reason;
  // Without an open vote database this is false with no message, as `reason` stays empty.
  if (votes_ && votes_->CheckDatabaseFile(file.string(), expectedName, reason)) return true;
  if (ui_ && !reason.empty()) ui_->ShowError(reason);
  return false;
}

std::vector<std::string> TProgram::ListenHosts() const {
  std::vector<boost::asio::ip::address> given;
  std::string bad;
  ParseListenAddresses(config_.ListenAddress(), given, bad);  // checked at start-up
  std::vector<std::string> hosts;
  for (const auto& a : given) hosts.push_back(HostText(a));
  return hosts;
}

std::string TProgram::SiteHost() const {
  for (const std::string& host : ListenHosts())
    if (host != "0.0.0.0" && host != "[::]") return host;
  return {};
}

int TProgram::TlsPort() const {
  const bool https = server_ && server_->HostOptions().Tls;
  // 0 stands for no HTTPS.
  return https ? server_->HostOptions().TlsPort : 0;
}

bool TProgram::ReloadTls(std::string& message) {
  // The same context the server's options hold, so the reload reaches the server without replacing
  // those options.
  const auto tls = server_ ? server_->HostOptions().Tls : nullptr;
  bool loaded = false;
  if (!tls)
    message = "No TLS certificate is configured (TlsCertificate in Config.ini)";
  else if ((loaded = tls->Reload(message)))
    message = "TLS certificate reloaded";
  // On failure `message` carries the reason to the caller, and only the log adds that the old
  // certificate stays.
  Log(loaded ? message : "TLS certificate not reloaded, the old one is kept: " + message);
  return loaded;
}

bool TProgram::SaveSiteIdentity(const std::string& siteName, const std::string& publicUrl) {
  if (!config_.WriteSiteIdentity(home_ / "Config.ini", siteName, publicUrl)) return false;
  if (service_) service_->SetSiteName(siteName);
  return true;
}

bool TProgram::SaveBallotWork(int setting) {
  if (!config_.WriteBallotWork(home_ / "Config.ini", setting)) return false;
  if (service_) service_->Work().Price().SetSetting(setting);
  return true;
}

bool TProgram::SaveGuestVoteOptions(int interval, bool byAddress) {
  if (!config_.WriteGuestVoteOptions(home_ / "Config.ini", interval, byAddress)) return false;
  if (service_) service_->SetGuestVoteRules(interval, byAddress);
  return true;
}

void TProgram::ShutDown(bool saveSettings, std::optional<int> port,
                        std::optional<int> sessionTimeout,
                        std::optional<std::string> templateName) {
  if (!running_) return;
  backups_.reset();
  if (thumbnails_) {
    SetFileListener({});
    thumbnails_.reset();
  }
  if (saveSettings) {
    std::optional<int> active;
    if (server_) active = server_->IsActive() ? 1 : 0;
    if (service_) config_.SetAllowRegister(service_->AllowRegister());
    config_.Write(home_ / "Config.ini", port, sessionTimeout, templateName, active);
  }
  server_.reset();
  service_.reset();
  ledger_.reset();  // after the last ballots: its last round logs them
  witness_.reset();
  signer_.reset();
  votes_.reset();
  misc_.reset();
  ClearClientScript(ClientScriptFile(web_));
  SetProgramLog(nullptr);
  log_.reset();
  instance_.Release();
  running_ = false;
}

void TProgram::StartLedger(TProgramUi& ui) {
  // Polls with votes from before the log get a first entry with their counts.
  StartLogs(*votes_);
  try {
    signer_ = std::make_unique<TLogSigner>(LogKeyFile(home_));
  } catch (const std::exception& e) {
    const std::string text = std::string("投票日志不能签名：") + e.what();
    Log(text);
    ui.ShowWarning(text);
    return;
  }
  witness_ = std::make_unique<TLogWitness>(LogWitnessFile(home_));
  // On the file the ledger reads through handles of its own, beside the
  // ballots being written (a server's reads need none).
  TLogReaders::TOpen openReader;
  if (!votes_->SharedByServers())
    openReader = [votes = votes_.get()] { return votes->OpenReader(); };
  ledger_ =
      std::make_unique<TBallotLedger>(*votes_, *signer_, witness_.get(), std::move(openReader));
  ledger_->Start();
  service_->SetLedger(ledger_.get());
}

std::shared_ptr<void> TProgram::PauseLedgerReads() {
  if (!ledger_) return nullptr;
  ledger_->PauseReads();
  return {nullptr, [ledger = ledger_.get()](void*) { ledger->ResumeReads(); }};
}

void TProgram::VotesReplaced() {
  if (!ledger_) return;
  StartLogs(*votes_);
  ledger_->Forget();
}

void TProgram::AddDemoPollsWhenEmpty() {
  // All polls are counted, so a single existing one is enough to keep the demo polls out.
  if (votes_ && CountPolls(*votes_, TPollFilter::All, "") == 0) CreateDemoPoll(*votes_);
}

}  // namespace quorin
