// Copying a file so that a failure leaves nothing that looks finished: the
// copy is written in blocks, synced to disk, and removed again when any
// read or write fails (a full disk included); and whether a disk is full.
// Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorin {

// Called after every block (the console keeps painting and shows activity).
using TCopyTick = std::function<void()>;

// Copies `from` to `to` (replacing it). False with the reason in `error`
// when it failed; a partial `to` is removed then (a plain file only).
bool CopyFileWhole(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error, const TCopyTick& tick = {});

// Syncs the file or folder at `path` to disk (fsync); nothing when it cannot
// be opened.
void SyncFile(const std::filesystem::path& path) noexcept;

// Whether the file system holding `folder` has (next to) no room left for
// this process: less than 1 MiB available. False when it cannot be told.
bool DiskIsFull(const std::filesystem::path& folder) noexcept;

}  // namespace quorin
