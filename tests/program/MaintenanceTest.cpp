// The database menu's commands on real files, through the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "QuietUi.h"
#include "TestSupport.h"
#include "data/AdminAccounts.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// One passphrase serves start-up, the direct opens of backups and the quorind runs; a keyed file
// opens with the text it was written under. It goes between single quotes into a shell command, so
// it may hold spaces but no single quote.
const char* const kKey = "maintenance key";

// Gives each test a home folder of its own and a started program whose database holds poll 1,
// target 1 and 3 votes. The counts expected further down are built on those 3.
class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);
    TStartUpOptions options;
    options.Home = home.Path();
    options.MaintenanceOnly = true;
    ASSERT_TRUE(program.StartUp(options, ui));
    // Write-ahead logging is switched on here so that the tests can ask for "wal" again after a
    // restore, a clear or a compact.
    votes().SetJournalMode(true);
    AddPollWithVotes(1, 3);
  }
  TDBQuorin& votes() { return *program.Votes(); }
  // The poll and the target go in with "or ignore", so a later call for the same target keeps
  // those rows and adds its votes: 3 from SetUp and 2 more make 5. A failed assertion in here
  // leaves this helper, not the test that called it.
  void AddPollWithVotes(int targetId, int count) {
    ASSERT_TRUE(votes().ExecSQLList(
        {"insert or ignore into Poll (PollID,Title,Active,AllowVotes,CreateDate) values "
         "(1,'p',1,1,0)",
         "insert or ignore into Target (TargetID,Name) values (" + std::to_string(targetId) +
             ",'t')",
         "insert into JoinTarget (PollID,TargetID) values (1," + std::to_string(targetId) + ")"}));
    // All votes come from one address and user 0, so the expected counts rely on InsertVote taking
    // repeats. Its result is not looked at; a vote that is missing shows in the counts.
    for (int i = 0; i < count; ++i) votes().InsertVote(1, targetId, 0, "1.1.1.1");
  }
  int64_t Votes() { return votes().GetInt64("select count(*) from JoinUser"); }
  fs::path Db() { return program.VoteDatabaseFile(); }

  // Members are destroyed from the last to the first, so the program goes before the ui it was
  // started with and before the folders its files are in.
  test::TTempDir home{test::TStorage::Disk}, elsewhere{test::TStorage::Disk};
  test::TQuietUi ui;
  TProgram program;
};

TEST_F(MaintenanceTest, BackupIsKeyedAndReplacesASameDayBackup) {
  const fs::path backup = program.ProposedBackupFile();
  // Eight digits and the closing zero fit easily. The name follows the local day, not UTC.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
  EXPECT_EQ(backup, home.Path() / "Database" / ("Quorin_" + std::string(today) + ".bak"));
  EXPECT_TRUE(program.BackupVotes(backup).Ok);
  AddPollWithVotes(1, 2);
  const TNotice again = program.BackupVotes(backup);
  EXPECT_TRUE(again.Ok);
  EXPECT_EQ(again.Text, "数据库备份完成");
  EXPECT_THROW(TDBQuorin(backup.string(), 0, "", ""), ESqliteException);  // keyed
  TDBQuorin copy(backup.string(), 0, "", kKey);
  // 3 votes from SetUp and 2 added between the backups; a 3 would mean the first file had been
  // kept.
  EXPECT_EQ(copy.QueryInt64("select count(*) from JoinUser"), 5);  // the second backup's
  std::string reason;
  EXPECT_TRUE(votes().CheckDatabaseFile(backup.string(), "Quorin", reason)) << reason;
  // The live database as the target of its own backup is turned down, and the message names the
  // file.
  const TNotice onto = program.BackupVotes(Db());
  EXPECT_FALSE(onto.Ok);
  EXPECT_EQ(onto.Text, "不能覆盖数据库文件 \"" + Db().string() + "\"");
}

// Traces one set of votes: the backup holds 3, 4 more make 7, the restore brings back 3, and the 7
// it displaced are found in the safety copy.
TEST_F(MaintenanceTest, RestoreReplacesTheDatabaseAndKeepsTheOldOne) {
  const fs::path backup = elsewhere.Path() / "b.bak";
  ASSERT_TRUE(program.BackupVotes(backup).Ok);
  AddPollWithVotes(1, 4);
  EXPECT_EQ(Votes(), 7);
  const TNotice restored = program.RestoreVotes(backup);
  EXPECT_TRUE(restored.Ok);
  EXPECT_EQ(restored.Text, "数据库还原完成。");
  EXPECT_EQ(Votes(), 3);
  // The journal mode belongs to the running site, so a restore has to leave it as SetUp chose it,
  // whatever file came in.
  EXPECT_EQ(votes().JournalMode(), "wal");
  TDBQuorin safety(program.SafetyCopyFile().string(), 0, "", kKey);
  EXPECT_EQ(safety.QueryInt64("select count(*) from JoinUser"), 7);
  // The safety copy itself: the database is replaced by it, the copy stays.
  EXPECT_TRUE(program.RestoreVotes(program.SafetyCopyFile()).Ok);
  // Seven, not 3: had the live database been saved over the safety copy before that copy was read,
  // its 3 votes would have come back.
  EXPECT_EQ(Votes(), 7);
  EXPECT_TRUE(fs::exists(program.SafetyCopyFile()));
  // The database file itself: nothing happens, nothing is said.
  const TNotice same = program.RestoreVotes(Db());
  // Not Ok, yet without text: a caller must not take an empty text for success.
  EXPECT_FALSE(same.Ok);
  EXPECT_EQ(same.Text, "");
  EXPECT_EQ(Votes(), 7);
}

TEST_F(MaintenanceTest, RefusedOrFailedRestoresLeaveTheDatabaseWorking) {
  // A template database: refused with the checker's message naming the file.
  const fs::path misc = elsewhere.Path() / "Misc.bak";
  // The temporary object closes the file at the end of this statement, before the restore reads
  // it. It has the right key, so the refusal is about what the file holds.
  TDBMisc(misc.string(), 1000, "", kKey).CreateSchema();
  const TNotice refused = program.RestoreVotes(misc);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Kind, TNoticeKind::Error);
  EXPECT_EQ(refused.Text, "数据库文件 \"" + misc.string() + "\" 非法。");
  EXPECT_EQ(Votes(), 3);
  // A copy that cannot be written (something in its way) changes nothing.
  const fs::path backup = elsewhere.Path() / "b.bak";
  ASSERT_TRUE(program.BackupVotes(backup).Ok);
  // The restore builds its copy under this name beside the database. A folder there blocks it, and
  // the file inside keeps a plain remove from clearing it away, since that takes empty folders
  // only.
  const fs::path obstacle = Db().string() + ".restoring";
  fs::create_directories(obstacle);
  test::WriteFile(obstacle / "x", "x");
  const TNotice failed = program.RestoreVotes(backup);
  EXPECT_FALSE(failed.Ok);
  // rfind with position 0 gives 0 just when the text begins with this prefix; what follows depends
  // on the error and is left open.
  EXPECT_EQ(failed.Text.rfind("未知故障，可尝试将已备份的数据库文件直接覆盖错误文件：\r\n", 0), 0u);
  fs::remove_all(obstacle);
  EXPECT_EQ(Votes(), 3);
  // Reading alone would not show that the database is usable again after the failure, so a vote is
  // written too.
  EXPECT_NO_THROW(votes().InsertVote(1, 1, 0, "x"));
  // Failures travel in the returned notice, and none may reach the ui as well.
  EXPECT_TRUE(ui.errors.empty());
}

TEST_F(MaintenanceTest, ADamagedBackupIsRefusedAndTheDatabaseStaysAsItWas) {
  // Large enough that the first pages and the version row are far from the
  // damage in the middle.
  const std::string title(1000, 'x');
  // Polls 2 to 399 are 398 rows of 1000 letters, roughly 400 KB; with SetUp's poll 1 that makes
  // the 399 counted at the end.
  for (int i = 2; i < 400; ++i)
    ASSERT_TRUE(votes().ExecSQL("insert into Poll (PollID,Title,CreateDate) values (?1,?2,0)",
                                {std::to_string(i), title}));
  const fs::path backup = elsewhere.Path() / "b.bak";
  ASSERT_TRUE(program.BackupVotes(backup).Ok);
  {
    // Opening for both reading and writing keeps the content, where writing alone would empty the
    // file. The block ends before the restore, so the four bytes have reached the file by then.
    std::fstream f(backup, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(backup) / 2));
    f << "\xde\xad\xbe\xef";
  }
  // One vote after the backup tells the two states apart: 4 is the live database, 3 would be the
  // backup.
  AddPollWithVotes(1, 1);
  const TNotice refused = program.RestoreVotes(backup);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Kind, TNoticeKind::Error);
  EXPECT_EQ(refused.Text.rfind("数据库文件 \"" + backup.string() + "\" 非法：\r\n", 0), 0u)
      << refused.Text;
  EXPECT_EQ(Votes(), 4);
  EXPECT_EQ(votes().GetInt64("select count(*) from Poll"), 399);
  EXPECT_FALSE(fs::exists(Db().string() + ".restoring"));
  // No safety copy either: the refusal comes before the restore starts to replace anything.
  EXPECT_FALSE(fs::exists(program.SafetyCopyFile()));
}

TEST_F(MaintenanceTest, TheNextStartRemovesWhatAKilledRestoreOrClearLeft) {
  // The folder has to be given up first, since a second program is to start on it below.
  program.ShutDown(false);
  const std::vector<fs::path> left = {Db().string() + ".restoring",
                                      Db().string() + ".restoring-wal",
                                      program.SafetyCopyFile().string() + ".tmp"};
  // These bytes are no database, so a start that tried to open or finish such a file would not get
  // through; it has to delete them and keep the real one with its 3 votes.
  for (const fs::path& f : left) test::WriteFile(f, std::string(4096, 'z'));
  ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);  // start-up took it from the environment
  TProgram next;
  TStartUpOptions options;
  options.Home = home.Path();
  options.MaintenanceOnly = true;
  ASSERT_TRUE(next.StartUp(options, ui));
  for (const fs::path& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(next.Votes()->GetInt64("select count(*) from JoinUser"), 3);
}

TEST_F(MaintenanceTest, RestoringAPlainFileKeysTheCopyNeverTheChosenFile) {
  const fs::path plain = elsewhere.Path() / "plain.bak";
  {
    // The block closes this connection before the file's bytes are read for the comparison, so
    // nothing is left to be written to it afterwards.
    TDBQuorin db(plain.string(), 1000, "", "");
    db.CreateSchema();
    db.ExecSQL("insert into Poll (PollID,Title,CreateDate) values (9,'plain',0)");
  }
  const std::string before = test::ReadFile(plain);
  EXPECT_TRUE(program.RestoreVotes(plain).Ok);
  EXPECT_EQ(test::ReadFile(plain), before);  // the administrator's file is untouched
  // Poll 9 exists in the chosen file alone, so finding it proves that its rows arrived.
  EXPECT_EQ(votes().GetString("select Title from Poll where PollID=9"), "plain");
  EXPECT_THROW(TDBQuorin(Db().string(), 0, "", ""), ESqliteException);  // restored keyed
}

TEST_F(MaintenanceTest, ClearEmptiesTheSiteAndKeepsASafetyCopy) {
  ASSERT_EQ(WriteAdmin(votes(), "boss", "$argon2id$stand-in"), TAdminWrite::Added);
  ASSERT_TRUE(AppendAudit(votes(), "boss", "127.0.0.1", "新建投票", "#1"));
  TNotice cleared = program.ClearVotes();
  EXPECT_TRUE(cleared.Ok);
  EXPECT_EQ(cleared.Text, "数据库清空完成");
  EXPECT_EQ(Votes(), 0);
  EXPECT_EQ(votes().GetInt64("select count(*) from Poll"), 0);
  // The version row has to be there again after the clear, or the emptied file would no longer be
  // known as a vote database.
  EXPECT_EQ(votes().GetString("select Name from DBVersion"), "Quorin");
  EXPECT_EQ(votes().JournalMode(), "wal");
  // The administrators and the history of what they did stay.
  EXPECT_TRUE(FindAdmin(votes(), "boss"));
  EXPECT_EQ(CountAudit(votes()), 1);
  ASSERT_TRUE(AppendAudit(votes(), "boss", "127.0.0.1", "新建投票", "#1"));
  // The audit numbers run on: one entry before the clear, so the next is 2.
  EXPECT_EQ(ReadAudit(votes(), 0, 1).at(0).AuditID, 2);
  ASSERT_TRUE(votes().ExecSQL("insert into Poll (Title,CreateDate) values ('new',0)"));
  // Poll numbers start over, unlike the audit's: SetUp had used 1, and a counter that was kept
  // would give 2.
  EXPECT_EQ(votes().GetInt64("select PollID from Poll"), 1);
  TDBQuorin safety(program.SafetyCopyFile().string(), 0, "", kKey);
  EXPECT_EQ(safety.QueryInt64("select count(*) from JoinUser"), 3);
}

TEST_F(MaintenanceTest, AClearWhoseCopyFailsChangesNothing) {
  // A clear writes its safety copy under this temporary name first, so blocking the name makes it
  // fail before the database is emptied.
  const fs::path obstacle = program.SafetyCopyFile().string() + ".tmp";  // in the way
  fs::create_directories(obstacle);
  test::WriteFile(obstacle / "x", "x");
  const TNotice failed = program.ClearVotes();
  EXPECT_FALSE(failed.Ok);
  EXPECT_EQ(failed.Kind, TNoticeKind::Error);
  EXPECT_NE(failed.Text.find("Quorin.bak.tmp"), std::string::npos);
  // After the failure the database must be open, complete and in its old journal mode, not merely
  // present on disk.
  EXPECT_TRUE(votes().Connected());
  EXPECT_EQ(Votes(), 3);
  EXPECT_EQ(votes().JournalMode(), "wal");
}

TEST_F(MaintenanceTest, CompactKeepsWalAndTheData) {
  EXPECT_TRUE(program.CompactVotes().Ok);
  EXPECT_EQ(votes().JournalMode(), "wal");
  EXPECT_EQ(Votes(), 3);
}

TEST_F(MaintenanceTest, TheSiteShowsTheRestoredCountsAtOnce) {
  test::TTempDir web;
  TDBMisc misc((home.Path() / "Database" / "Misc.db").string(), 1000, "", kKey);
  // The service is built once and lives through the restore, as in a running site. The replies
  // asked for at 4 votes give it the chance to remember them, so the 3 afterwards shows that no
  // remembered reply outlives a restore.
  TWebService service(votes(), misc, web.Path(), "Default");
  const fs::path backup = elsewhere.Path() / "b.bak";
  ASSERT_TRUE(program.BackupVotes(backup).Ok);
  AddPollWithVotes(1, 1);
  EXPECT_NE(service.BuildLoadPollReply(1, 0, stByNumber).find("[<b>4</b>]"), std::string::npos);
  EXPECT_NE(service.BuildStatsBody(1, false, stByNumber).find("</a> 4</font>/4"),
            std::string::npos);
  ASSERT_TRUE(program.RestoreVotes(backup).Ok);
  EXPECT_NE(service.BuildLoadPollReply(1, 0, stByNumber).find("[<b>3</b>]"), std::string::npos);
  EXPECT_NE(service.BuildStatsBody(1, false, stByNumber).find("</a> 3</font>/3"),
            std::string::npos);
}

// quorind's maintenance commands: what they print and their exit status.
struct TRun {
  // The exit status, or -1 when the process did not end by itself, for instance through a signal.
  int status;
  std::string out;
};
// Runs the program through the shell with the passphrase set for that process alone. Error output
// is joined to the normal output, so `out` holds both. `args` goes in as it stands, so callers put
// quotes around paths.
TRun Quorind(const fs::path& home, const std::string& args) {
  const std::string command = std::string("QUORIN_DB_PASSPHRASE='") + kKey + "' " + QUORIND_PATH +
                              " --home '" + home.string() + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The pipe is read to its end before this call, which waits for the process and returns its wait
  // status, not yet the exit code.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(MaintenanceCommandTest, QuorindBacksUpRestoresAndCompacts) {
  test::TTempDir home(test::TStorage::Disk), elsewhere(test::TStorage::Disk);
  const fs::path backup = elsewhere.Path() / "votes.bak";
  // Run on an empty home folder, this also sets up the databases that the later commands back up
  // and restore.
  TRun r = Quorind(home.Path(), "--compact");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "数据库压缩完成\n");
  r = Quorind(home.Path(), "--backup '" + backup.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "数据库备份完成：" + backup.string() + "\n");
  EXPECT_THROW(TDBQuorin(backup.string(), 0, "", ""), ESqliteException);
  r = Quorind(home.Path(), "--restore '" + backup.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  // This notice ends with a full stop of its own, which stays before the colon and the path; the
  // backup's notice has none.
  EXPECT_EQ(r.out, "数据库还原完成。：" + backup.string() + "\n");
  EXPECT_TRUE(fs::exists(home.Path() / "Database" / "Quorin.bak"));
  const fs::path misc = home.Path() / "Database" / "Misc.db";
  r = Quorind(home.Path(), "--restore '" + misc.string() + "'");
  // 1 stands for a command that was refused or failed; 2, below, for a command line that asks for
  // two at once.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("数据库文件 \"" + misc.string() + "\" 非法。"), std::string::npos) << r.out;
  EXPECT_EQ(Quorind(home.Path(), "--compact --backup x").status, 2);  // one command at a time

  // Refused while a server runs on the folder, but for the backup.
  ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);
  test::TQuietUi ui;
  TProgram server;
  TStartUpOptions options;
  options.Home = home.Path();
  options.MaintenanceOnly = true;
  ASSERT_TRUE(server.StartUp(options, ui));
  r = Quorind(home.Path(), "--compact");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("正在使用程序文件夹"), std::string::npos) << r.out;
  // A backup is a snapshot: it is taken beside the running server.
  fs::remove(backup);
  // The old file was removed first, so the one checked below was written while the server ran.
  r = Quorind(home.Path(), "--backup '" + backup.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  // Masking with `all` drops the special bits; the rest must be exactly read and write for the
  // owner.
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string detail;
  EXPECT_EQ(CheckFileIntegrity(backup.string(), kKey, detail), TFileIntegrity::Sound) << detail;
}

}  // namespace
}  // namespace quorin
