/*
 * Runs the whole program start-up and shutdown against a throwaway home folder and checks what is
 * left on disk, in the settings and on the network. The fixture supplies a home that does not
 * exist yet, a small set of shipped files and a free port, and a scripted front end stands in for
 * the person at the screen. A test writes Config.ini first if it needs one, starts a program, then
 * reads results through its services or from the files. One home serves one running program at a
 * time, so a test that starts a second one must shut down or destroy the first.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "TestSupport.h"
#include "core/IniFile.h"
#include "core/Text.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Records what start-up shows and answers the port dialog from a script.
class TScriptedUi : public TProgramUi {
 public:
  void ShowError(const std::string& m) override { errors.push_back(m); }
  std::optional<std::string> AskPort(const std::string& caption, const std::string& prompt,
                                     const std::string& suggestion) override {
    // Recorded before the answer is chosen, so a cancelled dialog counts as asked too.
    captions.push_back(caption);
    EXPECT_EQ(prompt, "推荐端口 (1024-65535)");
    // The suggestion has to be a bare number in the allowed range; std::stoi throws on anything
    // else, which fails the test.
    const int s = std::stoi(suggestion);
    EXPECT_TRUE(s >= 1024 && s <= 65535) << s;
    // An exhausted script acts like a person pressing cancel. A start-up that keeps asking
    // therefore ends instead of looping for ever.
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowWarning(const std::string& m) override { warnings.push_back(m); }
  void ShowServiceState(bool stopped) override { states.push_back(stopped); }
  void ShowRequestCount(int requests) override {  // on handler threads
    std::lock_guard guard(countsMutex);
    counts.push_back(requests);
  }
  // Returns a copy taken under the lock, so a test can compare it while handler threads may still
  // be appending.
  std::vector<int> Counts() {
    std::lock_guard guard(countsMutex);
    return counts;
  }
  std::vector<std::string> errors, captions, warnings;
  std::mutex countsMutex;
  std::vector<int> counts;
  // Used from the front, one for each dialog. An entry without a value cancels just as an empty
  // queue does.
  std::deque<std::optional<std::string>> answers;
  // True means the service is stopped, false that it is running.
  std::vector<bool> states;
};

// Holds a loopback port busy for its lifetime.
class TBusyPort {
 public:
  // Port and address are left zero: the kernel picks an unused port, and the bind covers all IPv4
  // addresses of the machine. The socket must also listen, and stay open, for the port to count as
  // taken.
  TBusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 1);
    // The chosen number is known only after the bind, so it is read back from the socket, in
    // network byte order.
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~TBusyPort() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The return value is read before the holder is destroyed, which closes the socket. The port is
// then free but not reserved, and start-up has to bind it itself.
int FreePort() {
  TBusyPort p;
  return p.Port();
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(assets.Path() / "Template" / "Default");
    test::WriteFile(assets.Path() / "Template" / "Default" / "Home.gif", "shipped");
    // A subfolder that is not created here, so that start-up has to make it. WriteConfig creates
    // it for tests that need settings in place beforehand.
    options.Home = home.Path() / "site";
    options.Assets = assets.Path();
    options.Port = FreePort();
  }
  // Replaces the whole file, so keys from an earlier call or an earlier run are gone. Each setting
  // in the argument needs its own CRLF.
  void WriteConfig(const std::string& lines) {
    fs::create_directories(options.Home);
    test::WriteFile(options.Home / "Config.ini", "[Global]\r\n" + lines);
  }
  // Loads the file afresh on each call, so it sees what is on disk now and not what a running
  // program holds. A missing key and an empty value both come back as an empty string.
  std::string ConfigValue(const char* key) {
    TIniFile ini;
    ini.Load(options.Home / "Config.ini");
    return ini.Read("Global", key).value_or("");
  }

  // Fixture members outlive the programs declared in the test bodies, so the folders and the front
  // end are still there when a program's destructor runs.
  test::TTempDir home, assets;
  TStartUpOptions options;
  TScriptedUi ui;
};

TEST_F(StartUpTest, FreshHomeIsCreatedAndSettingsSavedAtShutdown) {
  ::setenv("QUORIN_DB_PASSPHRASE", " pass ", 1);
  {
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_TRUE(program.VoteDatabaseCreated());
    EXPECT_EQ(program.Votes()->GetString("select Name from DBVersion"), "Quorin");
    // The eight desktop pages, and the eight for phones beside them.
    EXPECT_EQ(
        program.Templates()->GetInt64("select count(*) from WebPage where TemplateName='Default'"),
        8);
    EXPECT_EQ(
        program.Templates()->GetInt64("select count(*) from WebPage where TemplateName='Mobile'"),
        8);
    EXPECT_EQ(test::ReadFile(options.Home / "Web" / "Template" / "Default" / "Home.gif"),
              "shipped");
    EXPECT_FALSE(program.Server()->IsActive());  // ActiveServer 0
    EXPECT_EQ(ui.states, std::vector<bool>{true});
    // Started by hand, because ActiveServer was 0. Shutting down while the service runs is what
    // makes the saved value 1 below.
    ASSERT_TRUE(program.Server()->StartServer());
    program.ShutDown(true, program.Port(), 0, std::string("Default"));
  }
  ::unsetenv("QUORIN_DB_PASSPHRASE");
  EXPECT_EQ(ConfigValue("ActiveServer"), "1");
  EXPECT_EQ(ConfigValue("Port"), std::to_string(*options.Port));
  EXPECT_EQ(ConfigValue("SessionTimeout"), "0");
  EXPECT_EQ(ConfigValue("TableWidth"), "600");
  // The file must exist, since file_size throws otherwise, yet hold nothing after shutdown. With
  // the service running, the ActiveServer=1 test finds more than 1000 bytes in it.
  EXPECT_EQ(fs::file_size(options.Home / "Web" / "Template" / "Default" / "inc"), 0u);
  // The databases are keyed with the pass phrase.
  EXPECT_THROW(TDBQuorin((options.Home / "Database" / "Quorin.db").string(), 0, "", ""),
               ESqliteException);
  // This holds only because a pass phrase was set: its absence is logged as a warning, which would
  // create the folder.
  EXPECT_FALSE(fs::exists(options.Home / "Log"));  // nothing went wrong
}

TEST_F(StartUpTest, TheRegistrationChoiceIsReadAndSaved) {
  WriteConfig("AllowRegister=0\r\n");
  {
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    EXPECT_FALSE(program.Service()->AllowRegister());
    program.Service()->SetAllowRegister(true);
    program.ShutDown(true);
  }
  EXPECT_EQ(ConfigValue("AllowRegister"), "1");
  // A second program on the same home proves that the choice is read back from the file and did
  // not merely live in the first one's memory.
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  EXPECT_TRUE(program.Service()->AllowRegister());
}

TEST_F(StartUpTest, ActiveServerOneStartsTheServiceAndShippedFilesNeverOverwrite) {
  WriteConfig("ActiveServer=1\r\n");
  fs::create_directories(options.Home / "Web" / "Template" / "Default");
  // Put in place before start-up with content unlike the shipped "shipped", so an overwrite would
  // show.
  test::WriteFile(options.Home / "Web" / "Template" / "Default" / "Home.gif", "mine");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  EXPECT_TRUE(program.Server()->IsActive());
  EXPECT_EQ(ui.states, std::vector<bool>{false});
  EXPECT_EQ(test::ReadFile(options.Home / "Web" / "Template" / "Default" / "Home.gif"), "mine");
  EXPECT_GT(fs::file_size(options.Home / "Web" / "Template" / "Default" / "inc"), 1000u);
}

// The whole reply to a plain request on the loopback port.
std::string Fetch(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // The request is sent only once connected. MSG_NOSIGNAL turns a connection closed early into an
  // error return instead of a SIGPIPE that would kill the test process. On any failure the reply
  // stays empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // One reply may arrive in several pieces, so reading goes on until the server closes the
    // connection (0) or an error occurs (-1). A server that kept it open would block here.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  }
  ::close(fd);
  return reply;
}

TEST_F(StartUpTest, TheRequestCountReachesTheUiFromTheFirstRequest) {
  // The service starts within StartUp: the count is wired before that.
  WriteConfig("ActiveServer=1\r\n");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  ASSERT_TRUE(program.Server()->IsActive());
  const std::string reply = Fetch(program.Port(), "GET /About.htm HTTP/1.0\r\n\r\n");
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // test.
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 40);
  // The handler counts itself in and out before its reply goes out.
  EXPECT_EQ(ui.Counts(), (std::vector<int>{1, 0}));
}

// Only the value 1 is shown to start the service: 2 is not taken as "on", and start-up still
// succeeds.
TEST_F(StartUpTest, ActiveServerTwoDoesNotStart) {
  WriteConfig("ActiveServer=2\r\n");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  EXPECT_FALSE(program.Server()->IsActive());
}

TEST_F(StartUpTest, OneProgramPerHome) {
  TProgram first;
  ASSERT_TRUE(first.StartUp(options, ui));
  // Both programs live in one process, so the exclusion must tell two owners inside the same
  // process apart, not just two processes.
  TProgram second;
  TScriptedUi ui2;
  EXPECT_FALSE(second.StartUp(options, ui2));
  ASSERT_EQ(ui2.errors.size(), 1u);
  EXPECT_EQ(ui2.errors[0], "另一个Varneq投票在线程序（控制台或后台服务）正在使用程序文件夹 \"" +
                               fs::absolute(options.Home).string() + "\"，本程序不能同时运行。");
  first.ShutDown(false);
  // The refused object can be started again once the home is released.
  EXPECT_TRUE(second.StartUp(options, ui2));
}

TEST_F(StartUpTest, ADatabaseThatWillNotOpenEndsStartUpUntouched) {
  {
    ::setenv("QUORIN_DB_PASSPHRASE", "one", 1);
    // Ends by destruction alone, without ShutDown. That must release the home too, or the start
    // below would report it in use instead of an illegal database.
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
  }
  const fs::path votes = options.Home / "Database" / "Quorin.db";
  const fs::path misc = options.Home / "Database" / "Misc.db";
  const std::string before = test::ReadFile(misc);
  ::setenv("QUORIN_DB_PASSPHRASE", "two", 1);
  TProgram program;
  EXPECT_FALSE(program.StartUp(options, ui));
  ::unsetenv("QUORIN_DB_PASSPHRASE");
  // Exactly one error, naming Misc.db: start-up stops at the first database the new pass phrase
  // cannot open and does not go on to report the vote database.
  EXPECT_EQ(ui.errors, std::vector<std::string>{"非法数据库 \"" + misc.string() + "\" "});
  EXPECT_EQ(test::ReadFile(misc), before);
  EXPECT_TRUE(fs::exists(votes));
}

TEST_F(StartUpTest, TakenPortAsksUntilAFreeOneIsFound) {
  TBusyPort busy;
  options.Port = busy.Port();
  // Drawn while the busy port is still held, so the two numbers cannot be equal.
  const int free = FreePort();
  // A blank answer asks again, the busy port asks again, and the free port is accepted: three
  // dialogs. The caption names the busy port each time.
  ui.answers = {std::string(" "), std::to_string(busy.Port()), std::to_string(free)};
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  EXPECT_EQ(program.Port(), free);
  const std::string caption = "端口 " + std::to_string(busy.Port()) + " 已被占用，请尝试使用新端口";
  EXPECT_EQ(ui.captions, (std::vector<std::string>{caption, caption, caption}));

  // A non-number: a random port, taken without asking again when it is
  // free. On a machine whose other tests hold thousands of connections a
  // random port may be one of theirs: then it asks once more, and "abc"
  // draws another.
  TProgram random;
  TScriptedUi ui2;
  // A free first draw gives one dialog, and two unlucky draws give three, which still passes. A
  // start-up that used up all four answers would fail the size check below.
  ui2.answers = {std::string("abc"), std::string("abc"), std::string("abc"), std::string("abc")};
  // Both programs share one home, so this one has to leave before the next can start.
  program.ShutDown(false);
  ASSERT_TRUE(random.StartUp(options, ui2));
  EXPECT_NE(random.Port(), busy.Port());
  EXPECT_GE(random.Port(), 1024);
  EXPECT_LT(ui2.captions.size(), 4u);  // not once for every answer
}

TEST_F(StartUpTest, CancelledPortDialogEndsWithoutSaving) {
  TBusyPort busy;
  options.Port = busy.Port();
  TProgram program;
  // No answers are scripted, so the first dialog is cancelled, and cancelling is not followed by
  // another question.
  EXPECT_FALSE(program.StartUp(options, ui));
  EXPECT_EQ(ui.captions.size(), 1u);
  // Only the new site's guard was written: no port, no other setting.
  EXPECT_EQ(ConfigValue("Port"), "");
  EXPECT_EQ(ConfigValue("GuestVoteInterval"), "1440");
}

TEST_F(StartUpTest, ANewSiteTakesOneGuestBallotADayAndAnOlderSiteKeepsItsRule) {
  WriteConfig("AdminListen=\r\n");  // an installation's own Config.ini, without the guard
  {
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    EXPECT_EQ(program.Config().GuestVoteInterval(), TConfig::NewSiteGuestVoteInterval);
    // The line above compares with the program's constant; this one pins its number, so changing
    // the constant alone fails the test.
    EXPECT_EQ(program.Service()->GuestVoteInterval(), 1440);
    // Read while the program still runs: the guard reaches the file during start-up, not at the
    // normal exit.
    EXPECT_EQ(ConfigValue("GuestVoteInterval"), "1440");
    EXPECT_EQ(ConfigValue("GuestVoteByAddress"), "0");
    program.ShutDown(true);
  }
  EXPECT_EQ(ConfigValue("GuestVoteInterval"), "1440");  // kept by the normal exit
  EXPECT_EQ(ConfigValue("AdminListen"), "");
  // A site from before, whose Config.ini never named the guard: no limit, as
  // it had, and nothing written for it.
  WriteConfig("Port=" + std::to_string(*options.Port) + "\r\n");
  // The vote database from the first run is still there. That, and not the content of Config.ini,
  // is what makes this site an older one.
  TProgram older;
  ASSERT_TRUE(older.StartUp(options, ui));
  EXPECT_EQ(older.Service()->GuestVoteInterval(), 0);
  EXPECT_EQ(ConfigValue("GuestVoteInterval"), "");
  // Even when its Config.ini went missing: the database is not new.
  older.ShutDown(false);
  fs::remove(options.Home / "Config.ini");
  TProgram again;
  ASSERT_TRUE(again.StartUp(options, ui));
  EXPECT_EQ(again.Service()->GuestVoteInterval(), 0);
}

TEST_F(StartUpTest, DemoPollsComeWhenTheVoteDatabaseHasNone) {
  ::setenv("QUORIN_DB_PASSPHRASE", "demo", 1);
  {
    // A first start that fails on a taken port leaves an empty database.
    TBusyPort busy;
    options.Port = busy.Port();
    TProgram first;
    EXPECT_FALSE(first.StartUp(options, ui));
  }
  options.Port = FreePort();
  ::setenv("QUORIN_DB_PASSPHRASE", "demo", 1);  // start-up took it from the environment
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors.back());
  // The failed start already created the file, so this flag is false although there are no polls.
  // Adding the demo polls must therefore depend on the poll table being empty.
  EXPECT_FALSE(program.VoteDatabaseCreated());
  program.AddDemoPollsWhenEmpty();
  program.AddDemoPollsWhenEmpty();  // polls there now: nothing more
  EXPECT_EQ(program.Votes()->GetInt64("select count(*) from Poll"), 2);
  ::unsetenv("QUORIN_DB_PASSPHRASE");
}

TEST_F(StartUpTest, AFullDiskIsNamedAsSuchNotAsADamagedDatabase) {
  const fs::path disk = home.Path() / "small-disk";
  fs::create_directories(disk);
  // Mounting needs privileges that many test machines do not grant, so the test is skipped there
  // rather than failed.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "no small disk can be mounted here: " << std::strerror(errno);
  // Used as a scope guard: the deleter unmounts and frees nothing. It also runs when an assertion
  // returns early, and before the fixture removes the folder the disk is mounted in. MNT_DETACH
  // lets it succeed even with files still open.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      &disk, [](const fs::path* d) { ::umount2(d->c_str(), MNT_DETACH); });
  options.Home = disk / "site";
  options.MaintenanceOnly = true;
  ::setenv("QUORIN_DB_PASSPHRASE", "full", 1);
  {
    TProgram first;
    // Creates the databases while there is room, so that the later failure concerns opening
    // existing, intact files.
    ASSERT_TRUE(first.StartUp(options, ui));
  }
  {
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::string block(1 << 16, 'f');
    // Writes 64 KiB blocks until the stream fails. An 8 MiB disk holds at most 128 of them, so
    // this ends quickly.
    while (fill.write(block.data(), block.size())) {
    }
  }
  ::setenv("QUORIN_DB_PASSPHRASE", "full", 1);
  TProgram program;
  EXPECT_FALSE(program.StartUp(options, ui));
  // Fatal on purpose, since calling back() on an empty vector is undefined.
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_EQ(ui.errors.back(), "磁盘已满，无法打开数据库 \"" +
                                  (options.Home / "Database" / "Quorin.db").string() +
                                  "\"。请先释放磁盘空间（数据库文件没有因此损坏，不需要还原）。");
  ::unsetenv("QUORIN_DB_PASSPHRASE");
}

TEST_F(StartUpTest, TheSiteLimitsAndTrustedProxiesAreSettings) {
  // The list may mix single addresses and prefixes, IPv4 and IPv6, with blanks after the commas.
  WriteConfig("RegistrationsPerHour=7\r\nTrustedProxies=127.0.0.1, fd00::/8\r\n");
  {
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    EXPECT_EQ(program.Server()->RegistrationsPerHour(), 7);
  }
  // A proxy list with an item that is no address keeps the site from
  // starting, saying which.
  WriteConfig("TrustedProxies=10.0.0.1, nginx\r\n");
  TProgram program;
  EXPECT_FALSE(program.StartUp(options, ui));
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_EQ(ui.errors.back(), TrustedProxiesError("nginx"));
  // The line above compares with the program's own message function; this one makes sure that the
  // message really quotes the item, without the blank that preceded it in the list.
  EXPECT_NE(ui.errors.back().find("\"nginx\""), std::string::npos);
}

TEST_F(StartUpTest, SiteOptionsInConfigIniDoNotChangeThePages) {
  // The file's layout keys are carried through, never used: pages stay 600 wide.
  WriteConfig("TableWidth=800\r\nTableCellPadding=9\r\ntxtTargetNumPerLine=2\r\n");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  TDBQuorin& votes = *program.Votes();
  // Rows go straight into the tables, so the pages can be built without going through any editing
  // code.
  ASSERT_TRUE(votes.ExecSQLList(
      {"insert into Poll (PollID,Title,Active,AllowVotes,CreateDate) values (1,'t',1,1,0)",
       "insert into Target (TargetID,Name) values (1,'a'),(2,'b'),(3,'c')",
       "insert into JoinTarget (PollID,TargetID) values (1,1),(1,2),(1,3)"}));
  const std::string ballot = program.Service()->BuildLoadPollReply(1, 0, stByVotes);
  // With the file's keys in effect this would read 800 and 9.
  EXPECT_NE(ballot.find("<table width=\"600\" cellpadding=\"3\">"), std::string::npos) << ballot;
  // At the file's two per line, three targets would need two rows (2 + 1) and the count would be
  // 2.
  EXPECT_EQ(test::Occurrences(ballot, "<tr><td><img"), 1u);  // three targets, one row of five
  EXPECT_NE(program.Service()->BuildPollList(1, 30).find("<table width=\"600\""),
            std::string::npos);
  program.ShutDown(true);
  // The file's own value survives the save. The default of 600 appears only where the file named
  // none, as in the fresh home test.
  EXPECT_EQ(ConfigValue("TableWidth"), "800");
}

TEST_F(StartUpTest, WhatTheProgramCreatesIsTheOwnersAlone) {
  ::setenv("QUORIN_DB_PASSPHRASE", "key", 1);
  {
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    // Start-up removes the pass phrase from the environment, which is why a test that starts a
    // second program with it sets the variable again.
    EXPECT_EQ(::getenv("QUORIN_DB_PASSPHRASE"), nullptr);
    EXPECT_TRUE(ui.warnings.empty());
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    // Without a line to log there would be no Log folder, and its mode could not be checked below.
    Log("a line for the log file");
    program.ShutDown(true);
  }
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives 0,
    // so the comparison fails as well.
    return st.st_mode & 0777;
  };
  // Hides the fixture's member of the same name: here it is the program's home, not the temporary
  // folder around it.
  const fs::path& home = options.Home;
  for (const fs::path& folder : {home, home / "Database", home / "Log", home / "Web"})
    EXPECT_EQ(mode(folder), 0700u) << folder;
  for (const fs::path& file :
       {home / "Config.ini", home / "Database" / "Quorin.db", home / "Database" / "Misc.db",
        home / "Web" / "Template" / "Default" / "Home.gif"})
    EXPECT_EQ(mode(file), 0600u) << file;
  for (const auto& day : fs::directory_iterator(home / "Log")) EXPECT_EQ(mode(day.path()), 0600u);
}

TEST_F(StartUpTest, TheListeningAddressIsASetting) {
  WriteConfig("ActiveServer=1\r\nListenAddress=127.0.0.1\r\n");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  EXPECT_EQ(program.ListenAddress(), "127.0.0.1");
  auto answers = [&](const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(program.Port()));
    ::inet_pton(AF_INET, from, &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  };
  EXPECT_TRUE(answers("127.0.0.1"));
  EXPECT_FALSE(answers("127.0.0.2"));  // not on every address
  program.ShutDown(true);
  EXPECT_EQ(ConfigValue("ListenAddress"), "127.0.0.1");  // kept, as a foreign key
}

// quorind --demo serves this machine alone unless Config.ini names the
// addresses; nothing of it is written to Config.ini.
TEST_F(StartUpTest, ADemoListensOnTheLoopbackUnlessConfigured) {
  options.LoopbackUnlessConfigured = true;
  // The empty case writes no ListenAddress line and expects the loopback address; the other names
  // all addresses and must win over the option.
  for (const char* configured : {"", "0.0.0.0"}) {
    WriteConfig(std::string("ActiveServer=1\r\n") +
                (*configured ? std::string("ListenAddress=") + configured + "\r\n" : ""));
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    EXPECT_EQ(program.ListenAddress(), *configured ? configured : "127.0.0.1");
    program.ShutDown(true);
    // In the empty case this shows that the loopback choice stays out of the file even after a
    // saving shutdown.
    EXPECT_EQ(ConfigValue("ListenAddress"), configured);
  }
}

TEST_F(StartUpTest, NoPassphraseIsAWarningShownOnce) {
  ::unsetenv("QUORIN_DB_PASSPHRASE");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  ASSERT_EQ(ui.warnings.size(), 1u);
  EXPECT_NE(ui.warnings[0].find("未设置数据库口令"), std::string::npos);
  EXPECT_TRUE(ui.errors.empty());
  program.ShutDown(false);
  bool logged = false;
  // Log files are written in GB18030, so the text is converted before the search; the UTF-8 bytes
  // would not be found.
  for (const auto& day : fs::directory_iterator(options.Home / "Log"))
    logged = logged || test::ReadFile(day.path()).find(Utf8ToGb18030("未设置数据库口令")) !=
                           std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(StartUpTest, CheckDatabaseFileReportsThroughTheUi) {
  ::setenv("QUORIN_DB_PASSPHRASE", "key", 1);
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  ::unsetenv("QUORIN_DB_PASSPHRASE");
  const fs::path misc = options.Home / "Database" / "Misc.db";
  EXPECT_TRUE(program.CheckDatabaseFile(options.Home / "Database" / "Quorin.db", "Quorin"));
  EXPECT_TRUE(ui.errors.empty());
  // A database that opens correctly but is of another kind than the one asked for is refused. The
  // single error below also shows that the successful check added none.
  EXPECT_FALSE(program.CheckDatabaseFile(misc, "Quorin"));
  EXPECT_EQ(ui.errors, std::vector<std::string>{"数据库文件 \"" + misc.string() + "\" 非法。"});
}

}  // namespace
}  // namespace quorin
