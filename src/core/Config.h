// "Config.ini": the console's settings, section "Global", fourteen keys.
// Five drive the program (port, session time-out, template, whether the
// service ran at the last exit, whether visitors may register); the other
// nine are carried through as read.
// Two keys of the guest-vote guard ("GuestVoteInterval", "GuestVoteByAddress")
// are read at start-up and written by the options dialog at once. Four
// more keys are read when an administrator adds them and are never written
// (like any other foreign key they are kept as they stand):
// "ListenAddress" (the IPv4 and IPv6 addresses the site listens on,
// comma-separated; empty or missing: all addresses of both; checked where
// it is used), "LogKeepDays" (how many days the daily log files are
// kept; 0 keeps them for ever; missing or invalid: 90),
// "RegistrationsPerHour" (accounts one client address may register in an
// hour; 0: no limit; missing or invalid: DefaultRegistrationsPerHour) and
// "TrustedProxies" (the reverse proxies whose X-Forwarded-For the site
// believes: addresses and CIDR ranges, comma-separated; checked where it is
// used).
// The keys of HTTPS and connections, read the same way: "TlsCertificate"
// and "TlsKey" (PEM files, relative to the program folder unless absolute;
// HTTPS is on when the certificate is named), "TlsPort" (1..65535, else
// 443), "HttpsRedirect" ("1": the plain port sends every request to
// HTTPS), "HstsSeconds" (0..63072000, else 0: no Strict-Transport-Security),
// "KeepAlive" ("1": plain connections stay open between requests) and
// "ProxyProtocol" ("1": trusted proxies' connections start with a PROXY
// protocol header).
// The keys of the administration in the browser: "AdminListen" (the one
// address:port it listens on, "[v6]:port" for IPv6; missing:
// DefaultAdminListen; empty: no administration; checked where it is used),
// "AdminUploadMB" (the largest upload in MiB, 1..1024, else 20) and
// "AdminIdleMinutes" (an administrator's session ends unused for that long,
// 1..1440, else 30), "AdminSessionHours" (and at the latest this long after
// its login, used or not; 1..720, else 12), "AdminHosts" (the host names the
// administration answers to, comma-separated, besides its listen address,
// localhost, 127.0.0.1 and [::1]) and "AdminInsecure" ("1": an AdminListen
// off the loopback is allowed without TLS).
// Scheduled backups: "BackupEveryHours" (0 turns them off; 0..8760, else
// 24) and "BackupKeep" (how many are kept; 1..1000, else 7).
// Monitoring: "MetricsListen" (where /metrics is served to Prometheus:
// missing or empty: on the administration's listener; "off": nowhere, and
// nothing is counted; "address:port": a plain HTTP listener of its own,
// serving /metrics alone; checked where it is used), "LogFormat" ("json":
// one JSON object a line; else the text lines) and "LogTarget" ("journal":
// the systemd journal instead of the day files; else the day files).
// The pages for phones: "MobileTemplate" (the template set phones get;
// missing: "Mobile"; empty: phones get the desktop pages too).
// The site as the world sees it: "SiteName" (the name the pages and the
// console give the site; missing or empty: the built-in name, so the pages
// stay as they always were) and "PublicUrl" (the address visitors reach the
// site by, "http(s)://host[:port][/path]", for share links and QR codes;
// missing, empty or not such an address: none). Both written by the options
// of either front end.
// The work anonymous ballots and registrations pay: "BallotWork" ("off",
// "auto" or a level 1..MaxBallotWork; missing or invalid: auto), written by
// the options of either front end.
// Several servers: "DatabaseUrl" (a PostgreSQL connection URI that keeps the
// vote database on that server instead of Database/Quorin.db; its password
// belongs in libpq's password file; missing or empty: the file).
// Also the fixed site options the page builders read.
//
// Read once at start-up, written once at a normal shutdown. Not thread-safe;
// the console thread owns it. Never raises except std::bad_alloc.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

// Layout and timing values of the web pages. Fixed: never read from the file.
struct TSiteOptions {
  int TableWidth = 600;
  int PollPhotoWidth = 120;
  int PollPhotoHeight = 120;
  int TargetPhotoWidth = 120;
  int TargetPhotoHeight = 120;
  int TableCellPadding = 3;
  int TargetNumPerLine = 5;
  int LimitInterval = 60;  // a repeat-vote interval nothing reads
  int RefreshInterval = 5;
};

class TConfig {
 public:
  static constexpr const char* Section = "Global";
  static constexpr size_t KeyCount = 14;
  // The keys in the order they are written, with their built-in defaults.
  static const std::array<const char*, KeyCount> Keys;
  static const std::array<const char*, KeyCount> Defaults;
  // The keys read when present and never written (above), in the manual's
  // order; with Keys, every key the program reads (the manual's reference
  // table lists them all).
  static const std::vector<const char*> OptionalKeys;

  TConfig();

  // Loads the file's texts for the fourteen keys (defaults for missing ones).
  void Read(const std::filesystem::path& file);

  int Port() const;            // 1..65535, else 80
  int SessionTimeout() const;  // minutes, 0..2880, else 60
  std::string Template() const;
  int ActiveServer() const;  // as written; only 1 starts the service
  // Whether visitors may register: any whole number but 0 allows (missing
  // or not a number: allowed).
  bool AllowRegister() const;
  // Remembers a changed choice (the text stays as read when the meaning is
  // the same), for the next Write.
  void SetAllowRegister(bool allow);
  const std::string& ListenAddress() const { return listenAddress_; }
  // The guest-vote guard: minutes between two anonymous ballots of one
  // visitor on a poll (0, the default: no limit; 0..MaxGuestVoteInterval,
  // else 0), and whether the address counts too ("1"; else not).
  static constexpr int MaxGuestVoteInterval = 525600;  // a year
  int GuestVoteInterval() const { return guestVoteInterval_; }
  bool GuestVoteByAddress() const { return guestVoteByAddress_; }
  // A new site (its vote database created by this start, its Config.ini
  // without the key) starts with one anonymous ballot per browser per poll
  // per day: the program writes this interval into its Config.ini. An
  // existing site keeps what it has (a missing key: no limit).
  static constexpr int NewSiteGuestVoteInterval = 1440;
  // Whether the file named the interval at all.
  bool GuestVoteIntervalGiven() const { return guestVoteIntervalGiven_; }
  // Writes the two guard keys into the file at once (the options dialog),
  // keeping every other line; false when the file could not be written.
  bool WriteGuestVoteOptions(const std::filesystem::path& file, int interval, bool byAddress);
  int LogKeepDays() const { return logKeepDays_; }
  // Enough for a school registering its pupils from behind one address.
  static constexpr int DefaultRegistrationsPerHour = 300;
  int RegistrationsPerHour() const { return registrationsPerHour_; }
  // Live viewers' event streams held at once ("MaxLiveStreams", 0..100000;
  // 0: none; missing or invalid: DefaultMaxLiveStreams).
  static constexpr int DefaultMaxLiveStreams = 12000;
  static constexpr int MaxMaxLiveStreams = 100000;
  int MaxLiveStreams() const { return maxLiveStreams_; }
  const std::string& MetricsListen() const { return metricsListen_; }
  bool LogJson() const { return logJson_; }
  bool LogToJournal() const { return logToJournal_; }
  const std::string& TrustedProxies() const { return trustedProxies_; }
  const std::string& TlsCertificate() const { return tlsCertificate_; }
  const std::string& TlsKey() const { return tlsKey_; }
  int TlsPort() const { return tlsPort_; }
  bool HttpsRedirect() const { return httpsRedirect_; }
  static constexpr int64_t MaxHstsSeconds = 63072000;  // two years
  int64_t HstsSeconds() const { return hstsSeconds_; }
  bool KeepAlive() const { return keepAlive_; }
  bool ProxyProtocol() const { return proxyProtocol_; }
  static constexpr const char* DefaultAdminListen = "127.0.0.1:8081";
  const std::string& AdminListen() const { return adminListen_; }
  int64_t AdminUploadBytes() const { return adminUploadMB_ << 20; }
  int AdminIdleMinutes() const { return adminIdleMinutes_; }
  int AdminSessionHours() const { return adminSessionHours_; }
  const std::string& AdminHosts() const { return adminHosts_; }
  bool AdminInsecure() const { return adminInsecure_; }
  int BackupEveryHours() const { return backupEveryHours_; }
  int BackupKeep() const { return backupKeep_; }
  const std::string& MobileTemplate() const { return mobileTemplate_; }
  const std::string& DatabaseUrl() const { return databaseUrl_; }
  // For this run only (never written): the listen addresses when Config.ini
  // names none (a demo serves this machine alone unless told otherwise).
  void UseListenAddressWhenUnset(const std::string& list) {
    if (listenAddress_.empty()) listenAddress_ = list;
  }
  // Writes "AllowRegister" into the file at once (the administration's
  // options), keeping every other line; false when it could not be written.
  bool WriteAllowRegister(const std::filesystem::path& file, bool allow);

  // BallotWork as BallotWorkAuto, 0 (off) or a level.
  static constexpr int BallotWorkAuto = -1;
  static constexpr int MaxBallotWork = 38400;
  int BallotWork() const { return ballotWork_; }
  // "off", "auto", "1".."38400" (blanks and case aside); nothing otherwise.
  static std::optional<int> ParseBallotWork(std::string_view text);
  static std::string BallotWorkText(int setting);
  // Writes "BallotWork" into the file at once, keeping every other line;
  // false when it could not be written.
  bool WriteBallotWork(const std::filesystem::path& file, int setting);

  const std::string& SiteName() const { return siteName_; }
  const std::string& PublicUrl() const { return publicUrl_; }
  // Writes "SiteName" and "PublicUrl" into the file at once, keeping every
  // other line; false when it could not be written. `publicUrl` must be
  // empty or pass NormalPublicUrl.
  bool WriteSiteIdentity(const std::filesystem::path& file, const std::string& siteName,
                         const std::string& publicUrl);
  // The address as kept: "http://" or "https://", a host of letters, digits,
  // dots, hyphens (or a bracketed IPv6 address), an optional port and path,
  // no query, fragment, blank or quote; without a trailing "/". Nothing when
  // the text is not such an address; "" for an empty text.
  static std::optional<std::string> NormalPublicUrl(std::string_view text);

  // The remembered text of a key (one of Keys).
  const std::string& Text(std::string_view key) const;

  // Replaces the remembered texts of the given values and writes all
  // fourteen keys into the file, keeping every other line and section.
  // Returns false when the file could not be written.
  bool Write(const std::filesystem::path& file, std::optional<int> port,
             std::optional<int> sessionTimeout, std::optional<std::string> templateName,
             std::optional<int> activeServer);

 private:
  size_t IndexOf(std::string_view key) const;
  int IntegerOr(std::string_view key, int fallback) const;
  std::array<std::string, KeyCount> texts_;
  std::string listenAddress_;
  int logKeepDays_ = 90;
  int registrationsPerHour_ = DefaultRegistrationsPerHour;
  int maxLiveStreams_ = DefaultMaxLiveStreams;
  std::string metricsListen_;
  bool logJson_ = false;
  bool logToJournal_ = false;
  std::string trustedProxies_;
  std::string tlsCertificate_, tlsKey_;
  int tlsPort_ = 443;
  bool httpsRedirect_ = false;
  int64_t hstsSeconds_ = 0;
  bool keepAlive_ = false;
  bool proxyProtocol_ = false;
  std::string adminListen_ = DefaultAdminListen;
  int64_t adminUploadMB_ = 20;
  int adminIdleMinutes_ = 30;
  int adminSessionHours_ = 12;
  std::string adminHosts_;
  bool adminInsecure_ = false;
  int backupEveryHours_ = 24;
  int backupKeep_ = 7;
  std::string mobileTemplate_ = "Mobile";
  std::string databaseUrl_;
  int ballotWork_ = BallotWorkAuto;
  std::string siteName_, publicUrl_;
  int guestVoteInterval_ = 0;
  bool guestVoteIntervalGiven_ = false;
  bool guestVoteByAddress_ = false;
};

}  // namespace quorin
