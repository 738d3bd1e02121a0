// quorind --check on real folders: what it finds, and that it changes
// nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "QuietUi.h"
#include "TestSupport.h"
#include "core/InstanceLock.h"
#include "program/FolderCheck.h"
#include "program/Program.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// A port that is free now (the kernel's choice), and a socket holding one.
int Listen(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

int FreePort() {
  int fd = -1;
  const int port = Listen(fd);
  ::close(fd);
  return port;
}

std::string Joined(const TFolderCheck& check) {
  std::string all;
  for (const std::string& l : check.Lines) all += l + "\n";
  return all;
}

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
    ASSERT_TRUE(program.StartUp(options, ui));
    program.ShutDown(false);
    ::setenv("QUORIN_DB_PASSPHRASE", "right", 1);  // start-up took it from the environment
  }
  TFolderCheck Check(const char* passphrase, int port) {
    ::setenv("QUORIN_DB_PASSPHRASE", passphrase, 1);
    return CheckProgramFolder(home.Path(), std::nullopt, port);
  }
  test::TTempDir home;
};

TEST_F(FolderCheckTest, ANewFolderWouldStartAndIsLeftAsItWas) {
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 0) << Joined(check);
  EXPECT_NE(Joined(check).find("投票数据库：" + (home.Path() / "Database" / "Quorin.db").string() +
                               " 不存在，启动时创建"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home.Path() / "Database"));
  EXPECT_FALSE(fs::exists(home.Path() / "Config.ini"));
}

TEST_F(FolderCheckTest, FindsWhatWouldKeepAServerFromStarting) {
  Populate();
  const auto size = fs::file_size(home.Path() / "Database" / "Quorin.db");
  const TFolderCheck good = Check("right", FreePort());
  EXPECT_EQ(good.Problems, 0) << Joined(good);
  EXPECT_NE(Joined(good).find("Quorin.db 完好"), std::string::npos) << Joined(good);
  EXPECT_NE(Joined(good).find("Misc.db 完好"), std::string::npos);

  // A wrong pass phrase: neither database opens.
  const TFolderCheck wrong = Check("wrong", FreePort());
  EXPECT_EQ(wrong.Problems, 2) << Joined(wrong);
  EXPECT_NE(Joined(wrong).find("错误：投票数据库："), std::string::npos);
  EXPECT_NE(Joined(wrong).find("口令不对"), std::string::npos);

  // A port another program holds.
  int fd = -1;
  const int taken = Listen(fd);
  const TFolderCheck busy = Check("right", taken);
  ::close(fd);
  EXPECT_EQ(busy.Problems, 1) << Joined(busy);
  EXPECT_NE(Joined(busy).find("端口 " + std::to_string(taken) + "（所有地址） 已被其他程序占用"),
            std::string::npos)
      << Joined(busy);

  // A server running on the folder holds the port: that is no problem.
  TInstanceLock server;
  ASSERT_TRUE(server.Acquire(home.Path()));
  const TFolderCheck running = Check("right", FreePort());
  EXPECT_EQ(running.Problems, 0) << Joined(running);
  EXPECT_NE(Joined(running).find("正由运行中的服务器或控制台使用"), std::string::npos);
  server.Release();

  // A damaged file.
  {
    std::fstream f(home.Path() / "Database" / "Quorin.db",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    f << std::string(4096, 'x');
  }
  const TFolderCheck damaged = Check("right", FreePort());
  EXPECT_EQ(damaged.Problems, 1) << Joined(damaged);
  EXPECT_NE(Joined(damaged).find("错误：投票数据库："), std::string::npos);
  EXPECT_EQ(fs::file_size(home.Path() / "Database" / "Quorin.db"), size);  // checked, not changed
}

TEST_F(FolderCheckTest, MakesNoLockFileAndReportsALockItCannotExamine) {
  Populate();
  const fs::path lock = home.Path() / ".quorin.lock";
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
  EXPECT_GE(odd.Problems, 1) << Joined(odd);
  EXPECT_NE(Joined(odd).find("错误：无法检查程序文件夹的锁文件"), std::string::npos) << Joined(odd);
}

TEST_F(FolderCheckTest, ATrustedProxyThatIsNoAddressIsAProblem) {
  std::ofstream(home.File("Config.ini")) << "[Global]\r\nTrustedProxies=127.0.0.1, proxy.lan\r\n";
  const TFolderCheck check = Check("right", FreePort());
  EXPECT_EQ(check.Problems, 1) << Joined(check);
  EXPECT_NE(Joined(check).find("错误：" + TrustedProxiesError("proxy.lan")), std::string::npos)
      << Joined(check);
}

TEST_F(FolderCheckTest, AnUnreadablePassPhraseFileIsAProblem) {
  std::ofstream(home.File("key")) << "secret";
  fs::permissions(home.Path() / "key", fs::perms::owner_read | fs::perms::others_read);
  const TFolderCheck check =
      CheckProgramFolder(home.Path(), home.Path() / "key", std::optional<int>(FreePort()));
  EXPECT_EQ(check.Problems, 1) << Joined(check);
  EXPECT_EQ(Joined(check).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace quorin
