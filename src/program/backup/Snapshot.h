// Online backups of the vote database: a consistent, keyed copy taken while
// the site serves and ballots go on (TDataBase::SnapshotTo), written
// under a temporary name beside the target, checked whole (integrity check)
// and only then renamed into place, readable by its owner alone. A failed
// backup leaves nothing behind and never touches an older backup of the same
// name. The copy and the check run at low CPU priority (LowPriority.h), so
// ballots keep their pace. Any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace quorin {

class TDataBase;

// Makes a new, empty file readable by its owner alone beside `target`, under
// a hidden temporary name (".NAME.RANDOM.tmp"), for what is written there
// and then renamed into place; empty when it cannot be made.
std::filesystem::path NewPrivateFileBeside(const std::filesystem::path& target);

// Writes the snapshot of `db` to `file`. False with the reason in `error`
// (a full disk said as such) when it could not be written or does not pass
// the check. `abandon`: once set, a copy at low priority stops part-way
// (LowPriority.h) and nothing is written.
bool WriteVoteSnapshot(const TDataBase& db, const std::filesystem::path& file, std::string& error,
                       const std::atomic<bool>* abandon = nullptr);

// quorind --backup: opens the vote database of the program folder `home` on
// its own (no folder lock: a server may be serving from it) with the
// deployment's pass phrase and writes its snapshot to `file`. Prints
// "数据库备份完成：FILE" and returns 0, or the reason on standard error and 1.
int BackupVoteDatabase(const std::filesystem::path& home,
                       const std::optional<std::filesystem::path>& passphraseFile,
                       const std::filesystem::path& file);

}  // namespace quorin
