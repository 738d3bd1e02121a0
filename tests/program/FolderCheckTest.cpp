// quorind --check on real folders: what it finds, and that it changes
// nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "QuietUi.h"
#include "TestSupport.h"
#include "TlsFiles.h"
#include "core/InstanceLock.h"
#include "data/AdminAccounts.h"
#include "program/HostSettings.h"
#include "program/Program.h"
#include "program/commands/FolderCheck.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// A port that is free now (the kernel's choice), and a socket holding one.
int Listen(int& fd) {
  // The socket goes back to the caller still open, and the port counts as taken until the caller
  // closes it.
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port asked for is 0 and bind picks one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  // Only getsockname tells which port bind picked; before it, the structure still holds 0. The
  // number comes in network byte order, hence ntohs.
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// No connection was ever accepted on the socket, so the port can be bound again as soon as it is
// closed. Nothing reserves the number after that.
int FreePort() {
  int fd = -1;
  const int port = Listen(fd);
  ::close(fd);
  return port;
}

// One text of all the findings, to search in and to show when an expectation fails.
std::string Joined(const TFolderCheck& check) {
  std::string all;
  for (const std::string& l : check.Lines) all += l + "\n";
  return all;
}

// Every test gets its own fixture object and with it a new temporary folder. The pass phrase lives
// in the environment of the whole process, so it is set before each test and removed after it.
class FolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QUORIN_DB_PASSPHRASE", "right", 1); }
  void TearDown() override { ::unsetenv("QUORIN_DB_PASSPHRASE"); }
  // A folder as a first start leaves it, keyed with "right".
  void Populate() {
    TProgram program;
    test::TQuietUi ui;
    TStartUpOptions options;
    options.Home = home.Path();
    options.MaintenanceOnly = true;
    // ASSERT_TRUE works only in a function that returns void, and a failure here ends Populate,
    // not the test that called it.
    ASSERT_TRUE(program.StartUp(options, ui));
    program.ShutDown(false);
    ::setenv("QUORIN_DB_PASSPHRASE", "right", 1);  // start-up took it from the environment
  }
  // Sets the pass phrase on each call, so a test can check repeatedly with different ones whatever
  // happened to the variable before. The nullopt means that no pass phrase file is named.
  TFolderCheck Check(const char* passphrase, int port) {
    ::setenv("QUORIN_DB_PASSPHRASE", passphrase, 1);
    return CheckProgramFolder(home.Path(), std::nullopt, port);
  }
  test::TTempDir home;
};

// A missing database is no problem, because start-up would create it; the message says just that
// and gives the full path. The check itself must create neither the database folder nor
// Config.ini.
TEST_F(FolderCheckTest, ANewFolderWouldStartAndIsLeftAsItWas) {
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 0) << Joined(check);
  EXPECT_NE(Joined(check).find("投票数据库：" + (home.Path() / "Database" / "Quorin.db").string() +
                               " 不存在，启动时创建"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home.Path() / "Database"));
  EXPECT_FALSE(fs::exists(home.Path() / "Config.ini"));
}

// The steps share one folder and each undoes what it set up, except the damage to the database,
// which therefore comes last.
TEST_F(FolderCheckTest, FindsWhatWouldKeepAServerFromStarting) {
  Populate();
  // Used twice: to aim the damage at the middle of the file and to show at the end that its length
  // is unchanged.
  const auto size = fs::file_size(home.Path() / "Database" / "Quorin.db");
  const TFolderCheck good = Check("right", FreePort());
  EXPECT_EQ(good.Problems, 0) << Joined(good);
  EXPECT_NE(Joined(good).find("Quorin.db 完好"), std::string::npos) << Joined(good);
  EXPECT_NE(Joined(good).find("Misc.db 完好"), std::string::npos);

  // A wrong pass phrase: neither database opens.
  const TFolderCheck wrong = Check("wrong", FreePort());
  // Both databases are keyed with the same pass phrase, so a wrong one gives two problems, one for
  // each file.
  EXPECT_EQ(wrong.Problems, 2) << Joined(wrong);
  EXPECT_NE(Joined(wrong).find("错误：投票数据库："), std::string::npos);
  EXPECT_NE(Joined(wrong).find("口令不对"), std::string::npos);

  // A port another program holds.
  int fd = -1;
  // The socket has to stay open until the check has run, or the port would be free again.
  const int taken = Listen(fd);
  const TFolderCheck busy = Check("right", taken);
  ::close(fd);
  EXPECT_EQ(busy.Problems, 1) << Joined(busy);
  EXPECT_NE(Joined(busy).find("端口 " + std::to_string(taken) + "（所有地址） 已被其他程序占用"),
            std::string::npos)
      << Joined(busy);

  // A server running on the folder holds the port: that is no problem.
  TInstanceLock server;
  // The lock alone plays the running server here; the port passed to the check is a free one. The
  // finding says that a running server or console is using the folder.
  ASSERT_TRUE(server.Acquire(home.Path()));
  const TFolderCheck running = Check("right", FreePort());
  EXPECT_EQ(running.Problems, 0) << Joined(running);
  EXPECT_NE(Joined(running).find("正由运行中的服务器或控制台使用"), std::string::npos);
  // Otherwise the next check would still take the folder for one in use.
  server.Release();

  // A damaged file.
  {
    // Opening with both in and out keeps the contents; out alone would empty the file. The end of
    // the block closes the stream, so the damage is on disk before the check reads it.
    std::fstream f(home.Path() / "Database" / "Quorin.db",
                   std::ios::in | std::ios::out | std::ios::binary);
    // In a file of 40960 bytes this overwrites bytes 20480 to 24575. The file must have at least
    // 8192 bytes, or the write would run past its end and the size compared below would differ.
    f.seekp(static_cast<std::streamoff>(size / 2));
    f << std::string(4096, 'x');
  }
  const TFolderCheck damaged = Check("right", FreePort());
  // One problem only: Misc.db was not touched.
  EXPECT_EQ(damaged.Problems, 1) << Joined(damaged);
  EXPECT_NE(Joined(damaged).find("错误：投票数据库："), std::string::npos);
  EXPECT_EQ(fs::file_size(home.Path() / "Database" / "Quorin.db"), size);  // checked, not changed
}

TEST_F(FolderCheckTest, MakesNoLockFileAndReportsALockItCannotExamine) {
  Populate();
  const fs::path lock = home.Path() / ".quorin.lock";
  // Start-up may have left a lock file, and the test needs a folder without one to see whether the
  // check makes it.
  fs::remove(lock);
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 0) << Joined(check);
  EXPECT_NE(Joined(check).find("可用"), std::string::npos)
      << Joined(check);            // the port was checked
  EXPECT_FALSE(fs::exists(lock));  // a root-owned one would keep the service out

  // A "folder" that is a file: its lock cannot be examined, which is no pass.
  const fs::path file = home.Path() / "not-a-folder";
  test::WriteFile(file, "x");
  const TFolderCheck odd = CheckProgramFolder(file, std::nullopt, FreePort());
  // At least one, because a file in the folder's place may upset other parts of the check too;
  // only the finding about the lock is required.
  EXPECT_GE(odd.Problems, 1) << Joined(odd);
  EXPECT_NE(Joined(odd).find("错误：无法检查程序文件夹的锁文件"), std::string::npos) << Joined(odd);
}

TEST_F(FolderCheckTest, ATrustedProxyThatIsNoAddressIsAProblem) {
  // The temporary stream is closed at the end of this statement, so the check reads the complete
  // file. The first address is valid, and the finding must name the second.
  std::ofstream(home.File("Config.ini")) << "[Global]\r\nTrustedProxies=127.0.0.1, proxy.lan\r\n";
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 1) << Joined(check);
  EXPECT_NE(Joined(check).find("错误：" + TrustedProxiesError("proxy.lan")), std::string::npos)
      << Joined(check);
}

// Each case writes its own Config.ini and expects an exact number of problems with one finding
// among the lines. A certificate that ends soon is a warning and counts as 0 problems; one that
// has ended counts as 1.
TEST_F(FolderCheckTest, TheCertificateAndListenAddressesAreChecked) {
  const fs::path tls = home.Path() / "tls";
  fs::create_directories(tls);
  // The last argument sets how long the certificate lasts: 60 is well beyond the 14 days of the
  // warning, 5 is within them, and -1 has already ended.
  test::WriteTlsPair(tls / "good.pem", tls / "good.key", "localhost", 60);
  test::WriteTlsPair(tls / "soon.pem", tls / "soon.key", "localhost", 5);
  test::WriteTlsPair(tls / "ended.pem", tls / "ended.key", "localhost", -1);
  // The same key as good.key, so only its permissions can cause the finding.
  test::WriteFile(tls / "open.key", test::ReadFile(tls / "good.key"));
  fs::permissions(tls / "open.key", fs::perms::owner_read | fs::perms::group_read);
  const int tlsPort = FreePort();
  const std::string port = "TlsPort=" + std::to_string(tlsPort) + "\r\n";
  const struct {
    const char* what;
    std::string config;
    int problems;
    // A string rather than a pointer, because some findings are built at run time by TlsError and
    // ListenAddressError.
    std::string finding;
  } cases[] = {
      {"a good pair", "TlsCertificate=tls/good.pem\r\nTlsKey=tls/good.key\r\n" + port, 0,
       "HTTPS 证书可用，有效期至 "},
      {"ending within 14 days", "TlsCertificate=tls/soon.pem\r\nTlsKey=tls/soon.key\r\n" + port, 0,
       "警告：HTTPS 证书将于 "},
      {"ended", "TlsCertificate=tls/ended.pem\r\nTlsKey=tls/ended.key\r\n" + port, 1,
       "错误：HTTPS 证书已于 "},
      {"another certificate's key", "TlsCertificate=tls/good.pem\r\nTlsKey=tls/soon.key\r\n", 1,
       "does not belong to the certificate"},
      {"a key others may read", "TlsCertificate=tls/good.pem\r\nTlsKey=tls/open.key\r\n", 1,
       "may be read or written by others"},
      {"a key that is missing",
       "TlsCertificate=tls/good.pem\r\nTlsKey=" + (tls / "none.key").string() + "\r\n", 1,
       "Cannot read the TLS key"},
      {"only the certificate", "TlsCertificate=tls/good.pem\r\n", 1,
       TlsError("both files must be named")},
      {"a listen address that is none", "ListenAddress=127.0.0.1, localhost\r\n", 1,
       ListenAddressError("localhost")},
  };
  for (const auto& c : cases) {
    test::WriteFile(home.File("Config.ini"), "[Global]\r\n" + c.config);
    const TFolderCheck check = Check("right", FreePort());
    EXPECT_EQ(check.Problems, c.problems) << c.what << "\n" << Joined(check);
    EXPECT_NE(Joined(check).find(c.finding), std::string::npos) << c.what << "\n" << Joined(check);
  }
  // With HTTPS both ports are checked.
  test::WriteFile(home.File("Config.ini"),
                  "[Global]\r\nTlsCertificate=tls/good.pem\r\nTlsKey=tls/good.key\r\n" + port);
  EXPECT_NE(Joined(Check("right", FreePort()))
                .find("端口 " + std::to_string(tlsPort) + "（所有地址） 可用"),
            std::string::npos);
}

TEST_F(FolderCheckTest, AnUnreadablePassPhraseFileIsAProblem) {
  std::ofstream(home.File("key")) << "secret";
  // The owner can read the file, so the contents are within reach; the problem is that others can
  // read it as well (mode 0404).
  fs::permissions(home.Path() / "key", fs::perms::owner_read | fs::perms::others_read);
  const TFolderCheck check =
      CheckProgramFolder(home.Path(), home.Path() / "key", std::optional<int>(FreePort()));
  EXPECT_EQ(check.Problems, 1) << Joined(check);
  // The output may be shown or kept anywhere, so it must not repeat what the file holds.
  EXPECT_EQ(Joined(check).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST_F(FolderCheckTest, TheAdministrationIsCheckedWithoutKeepingTheSiteFromStarting) {
  Populate();
  const int adminPort = FreePort();
  const struct {
    std::string listen;
    // A case looks for one text only, so the first two share a setting: one expects the warning
    // that there is no administrator, the other the address.
    const char* finding;
  } cases[] = {
      {"AdminListen=127.0.0.1:" + std::to_string(adminPort),
       "警告：还没有管理员，用 quorind --add-admin 名称 添加"},
      {"AdminListen=127.0.0.1:" + std::to_string(adminPort), "管理界面：http://127.0.0.1:"},
      {"AdminListen=", "管理界面已关闭（AdminListen 为空）"},
      {"AdminListen=localhost:8081", "警告：Config.ini 的 AdminListen \"localhost:8081\" 不是"},
      {"AdminListen=::1:8081", "不是“地址:端口”"},
      {"AdminListen=[::1]:0", "不是“地址:端口”"},
      {"AdminListen=0.0.0.0:" + std::to_string(adminPort), "警告：管理界面未启动"},
      {"AdminListen=0.0.0.0:" + std::to_string(adminPort) + "\r\nAdminInsecure=1",
       "管理界面：http://0.0.0.0:"},
  };
  for (const auto& c : cases) {
    test::WriteFile(home.File("Config.ini"), "[Global]\r\n" + c.listen + "\r\n");
    const TFolderCheck check = Check("right", FreePort());
    EXPECT_EQ(check.Problems, 0) << c.listen << "\n" << Joined(check);
    EXPECT_NE(Joined(check).find(c.finding), std::string::npos) << c.listen << "\n"
                                                                << Joined(check);
  }
  // With an administrator the warning goes.
  {
    // Opened with the pass phrase Populate used, and closed at the end of the block before the
    // check opens the file itself.
    TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, "", "right");
    // The tables must exist before an administrator can be written to them.
    EnsureAdminTables(db);
    WriteAdmin(db, "boss", "$argon2id$stand-in");
  }
  // The same setting as in the first case, so the administrator is the only difference.
  test::WriteFile(home.File("Config.ini"), "[Global]\r\n" + cases[0].listen + "\r\n");
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(Joined(check).find("还没有管理员"), std::string::npos) << Joined(check);
  EXPECT_NE(Joined(check).find("管理界面：http://127.0.0.1:" + std::to_string(adminPort) + "/"),
            std::string::npos);
}

// A sound file that is not the program's database of its kind (another
// SQLite file, the template store in the vote database's place) would
// start and then fail every request: --check says so.
TEST_F(FolderCheckTest, ADatabaseOfAnotherKindIsAProblem) {
  Populate();
  const fs::path votes = home.Path() / "Database" / "Quorin.db";
  // Misc.db has the same pass phrase, so it opens and is sound in its new place; only its tables
  // give it away. The finding lists the tables that are missing.
  fs::copy_file(home.Path() / "Database" / "Misc.db", votes, fs::copy_options::overwrite_existing);
  const auto before = test::ReadFile(votes);
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 1) << Joined(check);
  EXPECT_NE(Joined(check).find("Quorin.db 不是投票数据库（缺少数据表 Attachment、JoinTarget、"
                               "JoinUser、Poll、Target、User）"),
            std::string::npos)
      << Joined(check);
  EXPECT_EQ(test::ReadFile(votes), before);
}

// DatabaseUrl names a PostgreSQL server, never a file: a value libpq does
// not read is a problem, said without repeating it (it may hold a
// password), and nothing is created from it.
TEST_F(FolderCheckTest, ADatabaseUrlThatNamesNoServerIsAProblemAndCreatesNothing) {
  Populate();
  const struct {
    const char* url;
    // True where libpq can read the value, so that the failure comes from connecting; false where
    // the finding must say that it is no PostgreSQL connection string. The unknown key bogus is
    // enough for false.
    bool server;
  } cases[] = {
      {"quorin.db", false},
      {"/var/lib/quorin/other.db", false},
      {"dbname=quorin user=quorin password=s3cret-pw bogus=1", false},
      {"dbname=quorin user=quorin password=s3cret-pw host=/nonexistent/socket", true},
      {"postgresql://quorin:s3cret-pw@/quorin?host=/nonexistent/socket", true},
  };
  for (const auto& c : cases) {
    test::WriteFile(home.File("Config.ini"),
                    std::string("[Global]\r\nDatabaseUrl=") + c.url + "\r\n");
    // Counted after Config.ini is written, so that file is in both counts. Walking a directory
    // uses up its iterator, which is why the second count below makes a new one.
    const auto files = fs::directory_iterator(home.Path());
    const size_t before = static_cast<size_t>(std::distance(files, fs::directory_iterator()));
    const TFolderCheck check = Check("right", FreePort());
    const std::string text = Joined(check);
    EXPECT_GE(check.Problems, 1) << c.url << "\n" << text;
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    // Both sides are true or both false: the finding is absent exactly when the value names a
    // server.
    EXPECT_EQ(text.find("不是 PostgreSQL 的连接串") == std::string::npos, c.server)
        << c.url << text;
    EXPECT_EQ(static_cast<size_t>(
                  std::distance(fs::directory_iterator(home.Path()), fs::directory_iterator())),
              before)
        << c.url;
    // A relative value such as quorin.db would be created in the working directory of the test,
    // which the count of the program folder does not cover.
    EXPECT_FALSE(fs::exists(fs::path(c.url))) << c.url;  // nothing opened as a file
  }
}

}  // namespace
}  // namespace quorin
