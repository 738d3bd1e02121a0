// Online backups: snapshots taken while ballots go on hold every ballot
// acknowledged before they began, pass the integrity check, and restore;
// scheduled backups are written, checked and pruned, and a folder they
// cannot be written to is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "QuietUi.h"
#include "TestSupport.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "program/backup/BackupSchedule.h"
#include "program/backup/Snapshot.h"
#include "program/commands/FolderCheck.h"
#include "site/WebService.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "snapshot key";

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUORIN_DB_PASSPHRASE", kKey, 1);
    options.Home = home.Path();
    options.MaintenanceOnly = false;
    ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors[0]);
    program.AddDemoPollsWhenEmpty();
    // The voters below cast ballots as fast as they can, which the work
    // price would answer with challenges.
    program.Service()->Work().Price().SetSetting(0);
  }
  void TearDown() override { program.ShutDown(false); }
  // The addresses recorded in a vote database file.
  static std::set<std::string> Addresses(const fs::path& file) {
    TDBQuorin db(file.string(), 1000, "", kKey);
    std::set<std::string> seen;
    for (auto t = db.Query("select IP from JoinUser"); !t.Eof(); t.Next())
      seen.insert(t.FieldAsString(0));
    return seen;
  }
  test::TTempDir home{test::TStorage::Disk};
  TStartUpOptions options;
  test::TQuietUi ui;
  TProgram program;
};

TEST_F(SnapshotTest, SnapshotsTakenWhileBallotsGoOnHoldEveryAcknowledgedBallot) {
  constexpr int kVoters = 4, kSnapshots = 5;
  std::mutex mutex;
  std::vector<std::string> acknowledged;  // in the order the ballots were acknowledged
  std::atomic<bool> stop{false};
  std::vector<std::thread> voters;
  for (int v = 0; v < kVoters; ++v)
    voters.emplace_back([&, v] {
      for (int n = 0; !stop; ++n) {
        // Each ballot's address names it.
        const std::string ip = "10." + std::to_string(v) + "." + std::to_string(n / 250) + "." +
                               std::to_string(n % 250);
        const std::string told = program.Service()->PostVote(
            0, {{"PollID", "1"}, {"IP", ip}, {"PollID-1", std::to_string(1 + n % 4)}});
        ASSERT_EQ(told.rfind("您的投票：", 0), 0U) << told;
        std::lock_guard lock(mutex);
        acknowledged.push_back(ip);
      }
    });
  std::vector<std::pair<fs::path, std::vector<std::string>>> taken;
  for (int s = 0; s < kSnapshots; ++s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> before;
    {
      std::lock_guard lock(mutex);
      before = acknowledged;
    }
    const fs::path file = home.Path() / ("snapshot" + std::to_string(s) + ".bak");
    std::string error;
    ASSERT_TRUE(WriteVoteSnapshot(*program.Votes(), file, error)) << error;
    taken.emplace_back(file, std::move(before));
  }
  size_t duringLast = 0;
  {
    std::lock_guard lock(mutex);
    duringLast = acknowledged.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (std::thread& t : voters) t.join();
  EXPECT_GT(acknowledged.size(), duringLast);  // ballots went on after the snapshots
  EXPECT_GT(taken.back().second.size(), taken.front().second.size());

  for (const auto& [file, before] : taken) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string detail;
    EXPECT_EQ(CheckFileIntegrity(file.string(), kKey, detail), TFileIntegrity::Sound) << detail;
    // Restored, the database holds every ballot acknowledged before the
    // snapshot began.
    const TNotice restored = program.RestoreVotes(file);
    ASSERT_TRUE(restored.Ok) << restored.Text;
    const std::set<std::string> seen = Addresses(program.VoteDatabaseFile());
    for (const std::string& ip : before) ASSERT_TRUE(seen.count(ip)) << file << " lacks " << ip;
  }
  // Nothing but the snapshots was left in the folder.
  for (const auto& entry : fs::directory_iterator(home.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(SnapshotTest, AFailedSnapshotLeavesNothingAndKeepsAnOlderBackup) {
  const fs::path file = home.Path() / "kept.bak";
  test::WriteFile(file, "an older backup");
  fs::create_directories(home.Path() / "ro");
  fs::permissions(home.Path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  if (::geteuid() != 0) {  // root writes anywhere
    EXPECT_FALSE(WriteVoteSnapshot(*program.Votes(), home.Path() / "ro" / "x.bak", error));
    EXPECT_NE(error.find("无法写入文件"), std::string::npos) << error;
  }
  EXPECT_FALSE(WriteVoteSnapshot(*program.Votes(), home.Path() / "missing" / "x.bak", error));
  EXPECT_TRUE(fs::is_empty(home.Path() / "ro"));
  EXPECT_EQ(test::ReadFile(file), "an older backup");
  // A copy abandoned part-way (a server that stops) leaves nothing either.
  const std::atomic<bool> abandon{true};
  EXPECT_FALSE(WriteVoteSnapshot(*program.Votes(), file, error, &abandon));
  EXPECT_NE(error.find("已放弃"), std::string::npos) << error;
  EXPECT_EQ(test::ReadFile(file), "an older backup");
  ASSERT_TRUE(WriteVoteSnapshot(*program.Votes(), file, error)) << error;
  EXPECT_EQ(Addresses(file).size(), 0U);  // the older content replaced by a database
  for (const auto& entry : fs::directory_iterator(home.Path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();  // no copy left behind
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST_F(SnapshotTest, ScheduledBackupsAreWrittenCheckedAndPruned) {
  const fs::path folder = home.Path() / "Database" / "Backup";
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<TBackupStatus> reports;
  // At the test's own priority: at the lowest, four busy processes beside
  // it would hold the schedule back for minutes.
  TBackupSchedule schedule(
      *program.Votes(), folder, std::chrono::seconds(1), 2,
      [&](const TBackupStatus& s) {
        std::lock_guard lock(mutex);
        reports.push_back(s);
        reported.notify_all();
      },
      false);
  EXPECT_EQ(BackupStatusText(schedule.Status()), "尚无备份");
  schedule.Start();
  {
    std::unique_lock lock(mutex);
    // Three backups a second apart; a stalled schedule would take for ever.
    ASSERT_TRUE(
        reported.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() >= 3; }));
  }
  schedule.Stop();
  const auto files = BackupFiles(folder);
  ASSERT_EQ(files.size(), 2U);  // the oldest pruned
  for (const fs::path& f : files) {
    std::string detail;
    EXPECT_EQ(CheckFileIntegrity(f.string(), kKey, detail), TFileIntegrity::Sound) << detail;
  }
  EXPECT_EQ(schedule.Status().LastFile, files.back());
  EXPECT_TRUE(schedule.Status().LastError.empty());
  EXPECT_EQ(BackupStatusText(schedule.Status()).rfind("最近一次备份：", 0), 0U);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A restart counts from the newest file: nothing is due at once.
  TBackupSchedule again(*program.Votes(), folder, std::chrono::hours(1), 2);
  again.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  again.Stop();
  EXPECT_EQ(BackupFiles(folder), files);
  // Two on demand within one second get two names.
  ASSERT_TRUE(again.BackupNow());
  ASSERT_TRUE(again.BackupNow());
  EXPECT_EQ(BackupFiles(folder).size(), 2U);
  EXPECT_NE(BackupFiles(folder), files);
}

// A backup a person asks for does not queue behind one under way (the
// schedule's gives way to every busy process of the machine): it says so
// at once, and is taken once the file is free.
TEST_F(SnapshotTest, ABackupAskedForWhileAnotherHoldsTheFileSaysSoAtOnce) {
  const fs::path folder = home.Path() / "Database" / "Backup";
  TBackupSchedule schedule(*program.Votes(), folder, std::chrono::hours(24), 7);
  {
    const auto held = schedule.Hold();  // a backup or a maintenance command
    bool busy = false;
    std::optional<fs::path> file;
    std::thread([&] { file = schedule.BackupNow(&busy); }).join();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(file);
    EXPECT_TRUE(BackupFiles(folder).empty());
  }
  bool busy = true;
  EXPECT_TRUE(schedule.BackupNow(&busy));
  EXPECT_FALSE(busy);
  EXPECT_EQ(BackupFiles(folder).size(), 1U);
}

TEST_F(SnapshotTest, AFolderThatCannotBeWrittenIsReportedEverywhere) {
  const fs::path folder = home.Path() / "Database" / "Backup";
  test::WriteFile(folder, "a file where the folder goes");
  TBackupStatus last;
  TBackupSchedule schedule(*program.Votes(), folder, std::chrono::hours(24), 7,
                           [&](const TBackupStatus& s) { last = s; });
  EXPECT_FALSE(schedule.BackupNow());
  EXPECT_FALSE(last.LastError.empty());
  EXPECT_NE(BackupStatusText(schedule.Status()).find("备份失败："), std::string::npos);
  program.ShutDown(false);
  const TFolderCheck check = CheckProgramFolder(home.Path(), std::nullopt, std::nullopt);
  std::string lines;
  for (const std::string& l : check.Lines) lines += l + "\n";
  EXPECT_NE(lines.find("警告：备份文件夹无法写入，备份会失败：" + folder.string()),
            std::string::npos)
      << lines;
}

}  // namespace
}  // namespace quorin
