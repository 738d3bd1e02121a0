/*
 * Writes a checked copy of a live database and gives it its final name only once it has passed.
 * WriteVoteSnapshot copies into a private file beside the target, checks that copy and renames it,
 * so a failed or abandoned attempt leaves an existing target as it was. BackupVoteDatabase is the
 * command around it, opening the database itself and turning the result into messages and an exit
 * code.
 */
#include "Snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "core/FileCopy.h"
#include "core/LowPriority.h"
#include "core/Passphrase.h"
#include "core/RandomId.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "program/VoteLocation.h"

namespace quorin {

namespace fs = std::filesystem;

constexpr const char* kAbandoned = "数据库备份已放弃：程序正在停止。";

// Being in the target's folder, the file can be renamed onto the target within one file system.
// The caller owns it and removes it on failure; an empty path means it could not be created.
fs::path NewPrivateFileBeside(const fs::path& target) {
  const fs::path temporary =
      target.parent_path() / ("." + target.filename().string() + "." + NewRandomId() + ".tmp");
  // O_EXCL refuses a name that already exists, links included, so the mode 0600 belongs to a file
  // made here.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::close(fd);
  return temporary;
}

bool WriteVoteSnapshot(const TDataBase& db, const fs::path& file, std::string& error,
                       const std::atomic<bool>* abandon) {
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  // Owner-only from its first byte: SQLite keeps the mode of the file it opens.
  const fs::path temporary = NewPrivateFileBeside(target);
  // Callers build `reason` before the call, so it may quote `ec` although the removals here
  // overwrite it. A full disk takes precedence over the reason given.
  const auto failed = [&](const std::string& reason) {
    if (!temporary.empty()) {
      fs::remove(temporary, ec);
      fs::remove(temporary.string() + "-journal", ec);
    }
    error = DiskIsFull(target.parent_path()) ? DiskFullText("数据库备份失败") : reason;
    return false;
  };
  if (temporary.empty()) return failed("无法写入文件：" + target.string());
  std::string detail;
  // Starts as a failing value, so a copy counts as good only if CheckCopy has said so.
  TFileIntegrity checked = TFileIntegrity::Damaged;
  try {
    RunAtLowPriority(
        [&] {
          db.SnapshotTo(temporary.string());
          checked = db.CheckCopy(temporary.string(), detail);
        },
        abandon);
  } catch (const std::exception& e) {
    if (abandon && *abandon) return failed(kAbandoned);
    return failed(std::string("数据库备份失败：") + e.what());
  }
  // Asked again after a normal return: a copy finished while the program was stopping is dropped
  // as well.
  if (abandon && *abandon) return failed(kAbandoned);
  if (checked != TFileIntegrity::Sound && checked != TFileIntegrity::Plain)
    return failed("数据库备份未通过完整性检查：" + detail);
  fs::rename(temporary, target, ec);
  if (ec) return failed("无法写入文件：" + target.string() + "（" + ec.message() + "）");
  return true;
}

int BackupVoteDatabase(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                       const fs::path& file) {
  try {
    if (IsDatabaseUrl(VoteDatabaseLocation(home))) throw std::runtime_error(ServerBackupText);
    const fs::path database = home / "Database" / "Quorin.db";
    if (!fs::is_regular_file(database))
      throw std::runtime_error("没有投票数据库：" + database.string());
    std::error_code ec;
    // Compares the files, not the spelling, so a link or another path to the database is caught
    // too. A target that does not exist yet gives false and passes.
    if (fs::equivalent(file, database, ec))
      throw std::runtime_error("不能覆盖数据库文件 \"" + database.string() + "\"");
    std::string passphrase = LoadPassphrase(passphraseFile);
    const TDBQuorin db(database.string(), 5000, "", passphrase);
    WipeSecret(passphrase);
    std::string error;
    if (!WriteVoteSnapshot(db, file, error)) throw std::runtime_error(error);
    std::cout << "数据库备份完成：" << file.string() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
