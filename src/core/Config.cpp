/*
 * Keeps the settings of one configuration file section in memory, in two forms. The keys in Keys
 * stay as raw text in texts_, and getters such as Port turn them into numbers at each call, with a
 * fallback for unusable text. The optional keys are parsed once, in Read, into typed fields. A new
 * object holds only the defaults for Keys, so Read must run before the optional settings reflect
 * the file. Each saving method loads the file again, changes its own keys and saves, which carries
 * the remaining lines along.
 */
#include "Config.h"

#include <cassert>
#include <cctype>

#include "IniFile.h"
#include "Text.h"

namespace quorin {

// The position in this array is the index into texts_ and Defaults as well, so a key and its
// default must be added or moved together. Raising KeyCount without filling both arrays leaves
// null pointers at the end, which must not be assigned to a std::string.
const std::array<const char*, TConfig::KeyCount> TConfig::Keys = {"Port",
                                                                  "SessionTimeout",
                                                                  "Template",
                                                                  "AllowRegister",
                                                                  "ActiveServer",
                                                                  "TableWidth",
                                                                  "PollPhotoWidth",
                                                                  "PollPhotoHeight",
                                                                  "TargetPhotoWidth",
                                                                  "TargetPhotoHeight",
                                                                  "TableCellPadding",
                                                                  "txtTargetNumPerLine",
                                                                  "LimitInterval",
                                                                  "RefreshInterval"};

const std::array<const char*, TConfig::KeyCount> TConfig::Defaults = {
    "80", "60", "Default", "1", "0", "600", "120", "120", "120", "120", "3", "5", "60", "5"};

// Read does not walk this list but names each key itself, so a new optional key also needs its own
// line there. Write leaves these keys alone; those that change at run time have their own Write
// methods.
const std::vector<const char*> TConfig::OptionalKeys = {
    "GuestVoteInterval", "GuestVoteByAddress", "RegistrationsPerHour",
    "ListenAddress",     "LogKeepDays",        "TrustedProxies",
    "ProxyProtocol",     "TlsCertificate",     "TlsKey",
    "TlsPort",           "HttpsRedirect",      "HstsSeconds",
    "KeepAlive",         "AdminListen",        "AdminHosts",
    "AdminInsecure",     "AdminUploadMB",      "AdminIdleMinutes",
    "AdminSessionHours", "BackupEveryHours",   "BackupKeep",
    "MobileTemplate",    "DatabaseUrl",        "SiteName",
    "PublicUrl",         "BallotWork",         "MaxLiveStreams",
    "MetricsListen",     "LogFormat",          "LogTarget"};

TConfig::TConfig() {
  for (size_t i = 0; i < KeyCount; ++i) texts_[i] = Defaults[i];
}

size_t TConfig::IndexOf(std::string_view key) const {
  for (size_t i = 0; i < KeyCount; ++i)
    if (key == Keys[i]) return i;
  // The literal is a non-null pointer, so its negation is false and the assert fires. With NDEBUG
  // set the search falls through to index 0, the entry of "Port".
  assert(!"unknown configuration key");
  return 0;
}

void TConfig::Read(const std::filesystem::path& file) {
  TIniFile ini;
  ini.Load(file);
  for (size_t i = 0; i < KeyCount; ++i)
    texts_[i] = ini.Read(Section, Keys[i]).value_or(Defaults[i]);
  listenAddress_ = Trim(ini.Read(Section, "ListenAddress").value_or(""));
  trustedProxies_ = Trim(ini.Read(Section, "TrustedProxies").value_or(""));
  const auto text = [&ini](const char* key) { return Trim(ini.Read(Section, key).value_or("")); };
  tlsCertificate_ = text("TlsCertificate");
  tlsKey_ = text("TlsKey");
  const auto tlsPort = ParseInteger(text("TlsPort"));
  // The range is checked before the cast, and a value outside it is replaced rather than clamped:
  // "70000" gives 443, not 65535. The numeric options below follow the same pattern.
  tlsPort_ = (tlsPort && *tlsPort >= 1 && *tlsPort <= 65535) ? static_cast<int>(*tlsPort) : 443;
  // Only "1" switches this on; "true" or "yes" counts as off. AllowRegister differs: there any
  // non-zero number means yes.
  httpsRedirect_ = text("HttpsRedirect") == "1";
  const auto hsts = ParseInteger(text("HstsSeconds"));
  hstsSeconds_ = (hsts && *hsts >= 0 && *hsts <= MaxHstsSeconds) ? *hsts : 0;
  keepAlive_ = text("KeepAlive") == "1";
  proxyProtocol_ = text("ProxyProtocol") == "1";
  // value_or steps in only when Read returns nothing, so the default stands for an absent key, not
  // for a value that is present but unusable. MobileTemplate works the same way.
  adminListen_ = Trim(ini.Read(Section, "AdminListen").value_or(DefaultAdminListen));
  const auto upload = ParseInteger(text("AdminUploadMB"));
  adminUploadMB_ = (upload && *upload >= 1 && *upload <= 1024) ? *upload : 20;
  const auto idle = ParseInteger(text("AdminIdleMinutes"));
  adminIdleMinutes_ = (idle && *idle >= 1 && *idle <= 1440) ? static_cast<int>(*idle) : 30;
  const auto hours = ParseInteger(text("AdminSessionHours"));
  adminSessionHours_ = (hours && *hours >= 1 && *hours <= 720) ? static_cast<int>(*hours) : 12;
  adminHosts_ = text("AdminHosts");
  adminInsecure_ = text("AdminInsecure") == "1";
  const auto every = ParseInteger(text("BackupEveryHours"));
  backupEveryHours_ = (every && *every >= 0 && *every <= 8760) ? static_cast<int>(*every) : 24;
  const auto kept = ParseInteger(text("BackupKeep"));
  backupKeep_ = (kept && *kept >= 1 && *kept <= 1000) ? static_cast<int>(*kept) : 7;
  mobileTemplate_ = Trim(ini.Read(Section, "MobileTemplate").value_or("Mobile"));
  databaseUrl_ = Trim(ini.Read(Section, "DatabaseUrl").value_or(""));
  ballotWork_ =
      ParseBallotWork(ini.Read(Section, "BallotWork").value_or("")).value_or(BallotWorkAuto);
  siteName_ = text("SiteName");
  publicUrl_ = NormalPublicUrl(text("PublicUrl")).value_or("");
  const auto keep = ParseInteger(Trim(ini.Read(Section, "LogKeepDays").value_or("")));
  logKeepDays_ = (keep && *keep >= 0 && *keep <= 36500) ? static_cast<int>(*keep) : 90;
  const auto intervalText = ini.Read(Section, "GuestVoteInterval");
  // Records that the key is present, whatever its value: "abc" sets this to true while the
  // interval becomes 0.
  guestVoteIntervalGiven_ = intervalText.has_value();
  const auto interval = ParseInteger(Trim(intervalText.value_or("")));
  guestVoteInterval_ = (interval && *interval >= 0 && *interval <= MaxGuestVoteInterval)
                           ? static_cast<int>(*interval)
                           : 0;
  guestVoteByAddress_ = Trim(ini.Read(Section, "GuestVoteByAddress").value_or("")) == "1";
  const auto registrations =
      ParseInteger(Trim(ini.Read(Section, "RegistrationsPerHour").value_or("")));
  registrationsPerHour_ = (registrations && *registrations >= 0 && *registrations <= 1000000)
                              ? static_cast<int>(*registrations)
                              : DefaultRegistrationsPerHour;
  const auto live = ParseInteger(Trim(ini.Read(Section, "MaxLiveStreams").value_or("")));
  maxLiveStreams_ = (live && *live >= 0 && *live <= MaxMaxLiveStreams) ? static_cast<int>(*live)
                                                                       : DefaultMaxLiveStreams;
  metricsListen_ = Trim(ini.Read(Section, "MetricsListen").value_or(""));
  logJson_ = AsciiLower(Trim(ini.Read(Section, "LogFormat").value_or(""))) == "json";
  logToJournal_ = AsciiLower(Trim(ini.Read(Section, "LogTarget").value_or(""))) == "journal";
}

// The interval is not range-checked here, so callers must keep it within 0 to
// MaxGuestVoteInterval; the next Read would turn anything else into 0.
bool TConfig::WriteGuestVoteOptions(const std::filesystem::path& file, int interval,
                                    bool byAddress) {
  TIniFile ini;
  ini.Load(file);  // every other line stays as it is
  ini.Write(Section, "GuestVoteInterval", std::to_string(interval));
  ini.Write(Section, "GuestVoteByAddress", byAddress ? "1" : "0");
  // The fields change only after the save succeeded, so on false the memory still holds the former
  // settings.
  if (!ini.Save(file)) return false;
  guestVoteInterval_ = interval;
  guestVoteByAddress_ = byAddress;
  return true;
}

// Expects publicUrl in the form NormalPublicUrl returns, since it is stored unchanged here while
// Read normalises it.
bool TConfig::WriteSiteIdentity(const std::filesystem::path& file, const std::string& siteName,
                                const std::string& publicUrl) {
  TIniFile ini;
  ini.Load(file);
  ini.Write(Section, "SiteName", siteName);
  ini.Write(Section, "PublicUrl", publicUrl);
  if (!ini.Save(file)) return false;
  siteName_ = siteName;
  publicUrl_ = publicUrl;
  return true;
}

// An empty text is valid and means no public address; nullopt means the text was refused. The
// lowered copy serves only to recognise the scheme, so the result keeps its letter case.
std::optional<std::string> TConfig::NormalPublicUrl(std::string_view text) {
  std::string url = Trim(std::string(text));
  if (url.empty()) return url;
  const std::string lower = AsciiLower(url);
  size_t at = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (at == 0) return std::nullopt;
  while (url.size() > at && url.ends_with('/')) url.pop_back();
  const size_t slash = url.find('/', at);
  const std::string_view host =
      std::string_view(url).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  if (host.empty()) return std::nullopt;
  // Colons and brackets admit a port and an IPv6 literal; "@" is refused, so no user name can
  // precede the host. The cast matters because isalnum is undefined for negative char values.
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return std::nullopt;
  // Covers the path too: blanks, control characters, quotes and angle brackets are refused, and so
  // are a query or fragment.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' ||
        c == '>' || c == '?' || c == '#' || c == '\\')
      return std::nullopt;
  return url;
}

bool TConfig::WriteAllowRegister(const std::filesystem::path& file, bool allow) {
  TIniFile ini;
  ini.Load(file);
  ini.Write(Section, "AllowRegister", allow ? "1" : "0");
  if (!ini.Save(file)) return false;
  // Write puts out all of Keys from texts_, so without this update the next Write would restore
  // the former value in the file.
  SetAllowRegister(allow);
  return true;
}

// Zero is reachable only through "off": the text "0" fails the lower bound and gives nullopt, as
// does a level above MaxBallotWork.
std::optional<int> TConfig::ParseBallotWork(std::string_view text) {
  const std::string t = AsciiLower(Trim(text));
  if (t == "auto") return BallotWorkAuto;
  if (t == "off") return 0;
  const auto level = ParseInteger(t);
  if (!level || *level < 1 || *level > MaxBallotWork) return std::nullopt;
  return static_cast<int>(*level);
}

// The inverse of ParseBallotWork: BallotWorkAuto and 0 become words, because their plain numbers
// would not be read back.
std::string TConfig::BallotWorkText(int setting) {
  return setting == BallotWorkAuto ? "auto" : setting == 0 ? "off" : std::to_string(setting);
}

bool TConfig::WriteBallotWork(const std::filesystem::path& file, int setting) {
  TIniFile ini;
  ini.Load(file);
  ini.Write(Section, "BallotWork", BallotWorkText(setting));
  if (!ini.Save(file)) return false;
  ballotWork_ = setting;
  return true;
}

int TConfig::IntegerOr(std::string_view key, int fallback) const {
  auto v = ParseInteger(Text(key));
  // Guards the narrowing cast: "3000000000" parses but exceeds INT32_MAX, so the fallback is
  // returned.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return fallback;
  return static_cast<int>(*v);
}

int TConfig::Port() const {
  int p = IntegerOr("Port", 80);
  // The stored text is not corrected: "0" yields 80 here, while Text still returns "0" and Write
  // saves it so.
  return (p < 1 || p > 65535) ? 80 : p;
}

int TConfig::SessionTimeout() const {
  int t = IntegerOr("SessionTimeout", 60);
  // Zero is a valid setting; "2881" yields 60.
  return (t < 0 || t > 2880) ? 60 : t;
}

std::string TConfig::Template() const {
  return Text("Template");
}

int TConfig::ActiveServer() const {
  return IntegerOr("ActiveServer", 0);
}

bool TConfig::AllowRegister() const {
  return IntegerOr("AllowRegister", 1) != 0;
}

void TConfig::SetAllowRegister(bool allow) {
  // Compares meanings, not texts: with "2" stored, allowing registration changes nothing, since
  // "2" already counts as yes.
  if (AllowRegister() != allow) texts_[IndexOf("AllowRegister")] = allow ? "1" : "0";
}

const std::string& TConfig::Text(std::string_view key) const {
  return texts_[IndexOf(key)];
}

// An argument left empty keeps the setting's present text. No range is checked here; the getters
// do that when the value is used.
bool TConfig::Write(const std::filesystem::path& file, std::optional<int> port,
                    std::optional<int> sessionTimeout, std::optional<std::string> templateName,
                    std::optional<int> activeServer) {
  if (port) texts_[IndexOf("Port")] = std::to_string(*port);
  if (sessionTimeout) texts_[IndexOf("SessionTimeout")] = std::to_string(*sessionTimeout);
  if (templateName) texts_[IndexOf("Template")] = *templateName;
  if (activeServer) texts_[IndexOf("ActiveServer")] = std::to_string(*activeServer);
  TIniFile ini;
  ini.Load(file);  // the lines as they are now, so other sections survive
  // Writes every key of Keys, not just the changed ones, so defaults appear in the file, and edits
  // made to these keys there since the last Read are replaced.
  for (size_t i = 0; i < KeyCount; ++i) ini.Write(Section, Keys[i], texts_[i]);
  return ini.Save(file);
}

}  // namespace quorin
