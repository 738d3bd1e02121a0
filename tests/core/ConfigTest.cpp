/*
 * Writes small Config.ini files into temporary folders, reads them with TConfig and compares the
 * answers, mostly from tables whose rows pair the file's text with the values expected. A value
 * that cannot be used falls back to its key's default without an error and without touching the
 * keys beside it. Tests that write settings back read them with a second TConfig, so the check
 * sees the file and not what the first object remembers.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Config.h"
#include "core/IniFile.h"
#include "core/Text.h"

namespace quorin {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// Each of globalLines must bring its own \r\n. With "" the file exists but has no key, a different
// case from the missing file. The file stays in dir, so a test can write to it again.
TConfig ConfigFrom(const TTempDir& dir, const std::string& globalLines) {
  WriteFile(dir.Path() / "Config.ini", "[Global]\r\n" + globalLines);
  TConfig c;
  c.Read(dir.Path() / "Config.ini");
  return c;
}

TEST(ConfigTest, MissingFileGivesDefaults) {
  TTempDir dir;
  TConfig c;
  c.Read(dir.Path() / "Config.ini");
  EXPECT_EQ(c.Port(), 80);
  EXPECT_EQ(c.SessionTimeout(), 60);
  EXPECT_EQ(c.Template(), "Default");
  EXPECT_EQ(c.ActiveServer(), 0);
  EXPECT_EQ(c.Text("RefreshInterval"), "5");
}

// Values are judged as whole texts: "8080x" gives 80, not 8080. Port 65535 and timeout 2880 are
// kept, 70000 and 2881 fall back, and a timeout of 0 is a real value. The keys are independent: in
// the row "abc" with "0" the port becomes 80 while the timeout stays 0.
TEST(ConfigTest, PortAndTimeoutFallBackWhenInvalidOrOutOfRange) {
  struct Case {
    const char* port;
    int expectPort;
    const char* timeout;
    int expectTimeout;
  } cases[] = {{"0", 80, "2881", 60},        {"70000", 80, "-1", 60}, {"abc", 80, "0", 0},
               {"8080", 8080, "2880", 2880}, {"8080x", 80, "x", 60},  {"65535", 65535, "", 60}};
  for (const auto& c : cases) {
    TTempDir dir;
    TConfig cfg =
        ConfigFrom(dir, std::string("Port=") + c.port + "\r\nSessionTimeout=" + c.timeout + "\r\n");
    EXPECT_EQ(cfg.Port(), c.expectPort) << c.port;
    EXPECT_EQ(cfg.SessionTimeout(), c.expectTimeout) << c.timeout;
  }
}

TEST(ConfigTest, TemplateAndActiveServerAreTakenAsWritten) {
  TTempDir dir;
  TConfig c = ConfigFrom(dir, "Template=Other\r\nActiveServer=2\r\n");
  EXPECT_EQ(c.Template(), "Other");
  EXPECT_EQ(c.ActiveServer(), 2);
}

// Registration is off for "0" and on for the other texts here, even "7" and "no". The flags in
// TheKeysOfHttpsAndConnections lean the other way and need "1" to be on.
TEST(ConfigTest, TheRegistrationChoice) {
  struct TCase {
    const char* text;
    bool allowed;
    const char* afterOff;  // the text written once registration is switched off
  } cases[] = {{"", true, "0"},
               {"AllowRegister=1\r\n", true, "0"},
               {"AllowRegister=0\r\n", false, "0"},
               {"AllowRegister=7\r\n", true, "0"},
               {"AllowRegister=no\r\n", true, "0"}};
  for (const TCase& c : cases) {
    TTempDir dir;
    TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.AllowRegister(), c.allowed) << c.text;
    // The same meaning keeps the text as read.
    const std::string before = cfg.Text("AllowRegister");
    // Setting the choice the text already stands for must not rewrite it: "7" means allowed and
    // stays "7" instead of turning into "1".
    cfg.SetAllowRegister(c.allowed);
    EXPECT_EQ(cfg.Text("AllowRegister"), before) << c.text;
    cfg.SetAllowRegister(false);
    EXPECT_EQ(cfg.Text("AllowRegister"), c.afterOff) << c.text;
    cfg.SetAllowRegister(true);
    EXPECT_TRUE(cfg.AllowRegister()) << c.text;
  }
}

// 0 registrations is a setting of its own, whereas -1 and "many" give the default. The proxy list
// loses its outer blanks, but the one after the comma stays.
TEST(ConfigTest, TheRegistrationLimitAndTheTrustedProxies) {
  struct TCase {
    const char* text;
    int registrations;
    const char* proxies;
  } cases[] = {{"", TConfig::DefaultRegistrationsPerHour, ""},
               {"RegistrationsPerHour=0\r\nTrustedProxies= 10.0.0.1, ::1 \r\n", 0, "10.0.0.1, ::1"},
               {"RegistrationsPerHour=40\r\n", 40, ""},
               {"RegistrationsPerHour=-1\r\n", TConfig::DefaultRegistrationsPerHour, ""},
               {"RegistrationsPerHour=many\r\n", TConfig::DefaultRegistrationsPerHour, ""}};
  for (const TCase& c : cases) {
    TTempDir dir;
    const TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.RegistrationsPerHour(), c.registrations) << c.text;
    EXPECT_EQ(cfg.TrustedProxies(), c.proxies) << c.text;
  }
}

// A cap that is too large falls back to the default like a negative number or a word; it is not
// cut down to the largest one allowed.
TEST(ConfigTest, TheLiveStreamsCap) {
  const struct {
    const char* text;
    int most;
  } cases[] = {{"", TConfig::DefaultMaxLiveStreams},
               {"MaxLiveStreams=0\r\n", 0},
               {"MaxLiveStreams=500\r\n", 500},
               {"MaxLiveStreams=100001\r\n", TConfig::DefaultMaxLiveStreams},
               {"MaxLiveStreams=-3\r\n", TConfig::DefaultMaxLiveStreams},
               {"MaxLiveStreams=lots\r\n", TConfig::DefaultMaxLiveStreams}};
  for (const auto& c : cases) {
    TTempDir dir;
    EXPECT_EQ(ConfigFrom(dir, c.text).MaxLiveStreams(), c.most) << c.text;
  }
}

// "yes" and "2" leave a flag off. Ports 0 and 65536 both give 443. HstsSeconds takes 365 days
// (31536000) but drops 63072001, one second more than 730 days, to 0 and not to the nearest
// allowed value.
TEST(ConfigTest, TheKeysOfHttpsAndConnections) {
  struct TCase {
    const char* text;
    const char* certificate;
    int tlsPort;
    bool redirect;
    int64_t hsts;
    bool keepAlive, proxyProtocol;
  } cases[] = {{"", "", 443, false, 0, false, false},
               {"TlsCertificate= tls/fullchain.pem \r\nTlsKey=tls/key.pem\r\nTlsPort=8443\r\n"
                "HttpsRedirect=1\r\nHstsSeconds=31536000\r\nKeepAlive=1\r\nProxyProtocol=1\r\n",
                "tls/fullchain.pem", 8443, true, 31536000, true, true},
               {"TlsPort=0\r\nHttpsRedirect=yes\r\nHstsSeconds=-5\r\nKeepAlive=2\r\n", "", 443,
                false, 0, false, false},
               {"TlsPort=65536\r\nHstsSeconds=63072001\r\n", "", 443, false, 0, false, false}};
  for (const TCase& c : cases) {
    TTempDir dir;
    const TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.TlsCertificate(), c.certificate) << c.text;
    EXPECT_EQ(cfg.TlsPort(), c.tlsPort) << c.text;
    EXPECT_EQ(cfg.HttpsRedirect(), c.redirect) << c.text;
    EXPECT_EQ(cfg.HstsSeconds(), c.hsts) << c.text;
    EXPECT_EQ(cfg.KeepAlive(), c.keepAlive) << c.text;
    EXPECT_EQ(cfg.ProxyProtocol(), c.proxyProtocol) << c.text;
  }
  TTempDir dir;
  EXPECT_EQ(ConfigFrom(dir, "TlsKey=/etc/quorin/key.pem\r\n").TlsKey(), "/etc/quorin/key.pem");
}

// The upload limit is written in megabytes and answered in bytes: 100 becomes 100 << 20 =
// 104857600. 0 and 1025 MB, 1441 minutes (a day and a minute), 0 and 721 hours (30 days and an
// hour) fall back. An empty AdminListen stays "", while an absent one gives the default address.
TEST(ConfigTest, TheKeysOfTheAdministration) {
  const struct {
    const char* text;
    const char* listen;
    int64_t uploadBytes;
    int idleMinutes;
    int sessionHours = 12;
    const char* hosts = "";
    bool insecure = false;
  } cases[] = {
      {"", TConfig::DefaultAdminListen, 20 << 20, 30},
      {"AdminListen= [::1]:9000 \r\nAdminUploadMB=100\r\nAdminIdleMinutes=5\r\n"
       "AdminSessionHours=2\r\nAdminHosts= admin.example.org \r\nAdminInsecure=1\r\n",
       "[::1]:9000", int64_t{100} << 20, 5, 2, "admin.example.org", true},
      {"AdminListen=\r\nAdminUploadMB=0\r\nAdminIdleMinutes=1441\r\nAdminSessionHours=0\r\n", "",
       20 << 20, 30},
      {"AdminUploadMB=1025\r\nAdminIdleMinutes=x\r\nAdminSessionHours=721\r\nAdminInsecure=yes\r\n",
       TConfig::DefaultAdminListen, 20 << 20, 30},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.AdminListen(), c.listen) << c.text;
    EXPECT_EQ(cfg.AdminUploadBytes(), c.uploadBytes) << c.text;
    EXPECT_EQ(cfg.AdminIdleMinutes(), c.idleMinutes) << c.text;
    EXPECT_EQ(cfg.AdminSessionHours(), c.sessionHours) << c.text;
    EXPECT_EQ(cfg.AdminHosts(), c.hosts) << c.text;
    EXPECT_EQ(cfg.AdminInsecure(), c.insecure) << c.text;
  }
  // The registration choice is written at once, the other lines kept.
  TTempDir dir;
  TConfig cfg = ConfigFrom(dir, "Port=81\r\nForeign=kept\r\n");
  // This changes the object and the file together. The missing key is added at the end of the
  // section, and the defaults of other settings stay out of the file, unlike with Write on a
  // missing file.
  ASSERT_TRUE(cfg.WriteAllowRegister(dir.Path() / "Config.ini", false));
  EXPECT_FALSE(cfg.AllowRegister());
  EXPECT_EQ(ReadFile(dir.Path() / "Config.ini"),
            "[Global]\r\nPort=81\r\nForeign=kept\r\nAllowRegister=0\r\n");
}

// The two zeros differ: BackupEveryHours=0 is kept, but BackupKeep=0 falls back to 7. 8761 hours
// is one more than 365 days (8760) and gives 24.
TEST(ConfigTest, TheBackupSchedule) {
  const struct {
    const char* text;
    int every, keep;
  } cases[] = {{"", 24, 7},
               {"BackupEveryHours=0\r\nBackupKeep=1\r\n", 0, 1},
               {"BackupEveryHours=6\r\nBackupKeep=1000\r\n", 6, 1000},
               {"BackupEveryHours=-1\r\nBackupKeep=0\r\n", 24, 7},
               {"BackupEveryHours=8761\r\nBackupKeep=x\r\n", 24, 7}};
  for (const auto& c : cases) {
    TTempDir dir;
    const TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.BackupEveryHours(), c.every) << c.text;
    EXPECT_EQ(cfg.BackupKeep(), c.keep) << c.text;
  }
}

// 525601 minutes is one more than 365 days (525600), so the interval falls back to 0.
TEST(ConfigTest, TheGuestVoteGuardKeys) {
  struct TCase {
    const char* text;
    int interval;
    bool byAddress;
  } cases[] = {{"", 0, false},
               {"GuestVoteInterval=15\r\nGuestVoteByAddress=1\r\n", 15, true},
               {"GuestVoteInterval=-1\r\nGuestVoteByAddress=2\r\n", 0, false},
               {"GuestVoteInterval=x\r\n", 0, false},
               {"GuestVoteInterval=525601\r\n", 0, false}};
  for (const TCase& c : cases) {
    TTempDir dir;
    TConfig cfg = ConfigFrom(dir, c.text);
    EXPECT_EQ(cfg.GuestVoteInterval(), c.interval) << c.text;
    EXPECT_EQ(cfg.GuestVoteByAddress(), c.byAddress) << c.text;
  }
  // Written at once, beside what the file holds; the shutdown's write keeps them.
  TTempDir dir;
  TConfig cfg = ConfigFrom(dir, "Port=81\r\n");
  const auto file = dir.Path() / "Config.ini";
  ASSERT_TRUE(cfg.WriteGuestVoteOptions(file, 20, true));
  // This write comes from the same object, so it would undo the one before if cfg still held the
  // old options and wrote them out.
  ASSERT_TRUE(cfg.Write(file, std::nullopt, std::nullopt, std::nullopt, 0));
  TConfig again;
  again.Read(file);
  EXPECT_EQ(again.GuestVoteInterval(), 20);
  EXPECT_TRUE(again.GuestVoteByAddress());
  EXPECT_EQ(again.Port(), 81);
}

// The public address is kept only when it is one: a scheme, a host name,
// perhaps a port and a path, nothing that could end an attribute or start a
// query; the trailing "/" goes, so the poll's path is added once.
TEST(ConfigTest, TheSiteNameAndThePublicAddress) {
  // A refused address gives std::nullopt, while "" is accepted and means that there is none, so a
  // caller can tell the two apart. Upper and lower case stay as typed.
  struct TCase {
    const char* given;
    std::optional<std::string> kept;
  } cases[] = {
      {"", ""},
      {"https://vote.example.cn", "https://vote.example.cn"},
      {" HTTP://Vote.example.cn:8080/contest/ ", "HTTP://Vote.example.cn:8080/contest"},
      {"http://[2001:db8::1]:81", "http://[2001:db8::1]:81"},
      {"vote.example.cn", std::nullopt},
      {"ftp://vote.example.cn", std::nullopt},
      {"https://", std::nullopt},
      {"https://vote.example.cn/?x=1", std::nullopt},
      {"https://vote.example.cn/#top", std::nullopt},
      {"https://a\"b.cn", std::nullopt},
      {"https://a.cn/x y", std::nullopt},
      {"https://a_b.cn", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(TConfig::NormalPublicUrl(c.given), c.kept) << c.given;

  TTempDir dir;
  // The file holds GB18030 while the settings answer in UTF-8, so the test encodes the name before
  // it is written.
  TConfig cfg =
      ConfigFrom(dir, Utf8ToGb18030("SiteName= 摄影大赛 \r\nPublicUrl=vote.example.cn\r\n"));
  EXPECT_EQ(cfg.SiteName(), "摄影大赛");
  EXPECT_EQ(cfg.PublicUrl(), "");  // not an address: none
  const auto file = dir.Path() / "Config.ini";
  ASSERT_TRUE(cfg.WriteSiteIdentity(file, "年会", "https://vote.example.cn"));
  ASSERT_TRUE(cfg.Write(file, std::nullopt, std::nullopt, std::nullopt, 0));
  TConfig again;
  again.Read(file);
  EXPECT_EQ(again.SiteName(), "年会");
  EXPECT_EQ(again.PublicUrl(), "https://vote.example.cn");
}

// The word "off" gives 0, also in capitals and with blanks around it, but the digit "0" is out of
// range and means automatic. 38401 gives automatic too, not the highest level, 38400.
TEST(ConfigTest, TheBallotWorkIsAutoOffOrALevel) {
  const struct {
    std::string Given;
    int Read;  // what the site runs with
  } cases[] = {
      {"", TConfig::BallotWorkAuto},
      {"auto", TConfig::BallotWorkAuto},
      {" OFF ", 0},
      {"1", 1},
      {"1800", 1800},
      {"38400", 38400},
      {"38401", TConfig::BallotWorkAuto},
      {"0", TConfig::BallotWorkAuto},
      {"-5", TConfig::BallotWorkAuto},
      {"half", TConfig::BallotWorkAuto},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    EXPECT_EQ(ConfigFrom(dir, "BallotWork=" + c.Given + "\r\n").BallotWork(), c.Read) << c.Given;
  }
  TTempDir dir;
  TConfig cfg = ConfigFrom(dir, "Port=81\r\n");
  // Off is passed as 0 but cannot be stored as the text "0", which would be read back as
  // automatic; the second object shows that the stored form keeps its meaning.
  ASSERT_TRUE(cfg.WriteBallotWork(dir.Path() / "Config.ini", 0));
  TConfig again;
  again.Read(dir.Path() / "Config.ini");
  EXPECT_EQ(again.BallotWork(), 0);
  EXPECT_EQ(again.Port(), 81);  // the other lines stay
}

// The three absent arguments let the defaults be written, and ActiveServer=1 comes from the last
// argument. The whole file is compared, so order, line ends and the exact set of keys count: one
// more key written for a missing file fails this test.
TEST(ConfigTest, FirstWriteOfMissingFileHoldsAllFourteenKeysInOrder) {
  TTempDir dir;
  const auto file = dir.Path() / "Config.ini";
  TConfig c;
  c.Read(file);
  ASSERT_TRUE(c.Write(file, std::nullopt, std::nullopt, std::nullopt, 1));
  EXPECT_EQ(ReadFile(file),
            "[Global]\r\nPort=80\r\nSessionTimeout=60\r\nTemplate=Default\r\nAllowRegister=1\r\n"
            "ActiveServer=1\r\nTableWidth=600\r\nPollPhotoWidth=120\r\nPollPhotoHeight=120\r\n"
            "TargetPhotoWidth=120\r\nTargetPhotoHeight=120\r\nTableCellPadding=3\r\n"
            "txtTargetNumPerLine=5\r\nLimitInterval=60\r\nRefreshInterval=5\r\n");
}

// Port=1 in [Second] shares its name with a key that is written to [Global]; it would change if
// names were matched without their section.
TEST(ConfigTest, RoundTripKeepsCarriedValuesForeignKeysAndSections) {
  TTempDir dir;
  const auto file = dir.Path() / "Config.ini";
  WriteFile(file, "[Global]\r\nTableWidth=800\r\nMine=yes\r\n[Second]\r\nPort=1\r\n");
  TConfig c;
  c.Read(file);
  // The arguments are optionals, so a timeout of 0 is a value to write and not a sign to leave the
  // old one.
  ASSERT_TRUE(c.Write(file, 8080, 0, std::string("模板"), 0));

  TIniFile ini;
  ini.Load(file);
  EXPECT_EQ(ini.Read("Global", "TableWidth").value(), "800");
  EXPECT_EQ(ini.Read("Global", "Mine").value(), "yes");
  EXPECT_EQ(ini.Read("Second", "Port").value(), "1");
  TConfig again;
  again.Read(file);
  EXPECT_EQ(again.Port(), 8080);
  EXPECT_EQ(again.SessionTimeout(), 0);
  EXPECT_EQ(again.Template(), "模板");
  EXPECT_NE(ReadFile(file).find("Template=\xC4\xA3\xB0\xE5\r\n"), std::string::npos);  // GB18030
  // That the pages ignore the carried layout keys is shown with the running
  // program (StartUpTest.SiteOptionsInConfigIniDoNotChangeThePages).
}

// 81 and 1 differ from the defaults 80 and 0, so a Write that put defaults in place of absent
// arguments would show.
TEST(ConfigTest, AbsentValuesKeepWhatWasRead) {
  TTempDir dir;
  const auto file = dir.Path() / "Config.ini";
  TConfig c = ConfigFrom(dir, "Port=81\r\nActiveServer=1\r\n");
  ASSERT_TRUE(c.Write(file, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  TConfig again;
  again.Read(file);
  EXPECT_EQ(again.Port(), 81);
  EXPECT_EQ(again.ActiveServer(), 1);
}

}  // namespace
}  // namespace quorin
