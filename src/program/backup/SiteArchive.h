// Whole-site archives: one tar file (Tar.h) of everything a site is, its
// vote and template databases (online snapshots, Snapshot.h), Config.ini
// and the Web/ folder (templates' files, pictures, attachments), ending in
// the manifest "Quorin-Manifest.txt" (kManifestName): a first line
// "Quorin site archive 1", then one line per file, "SHA256 SIZE NAME".
// Written beside a running site; restored only into a folder no program
// uses.
//
// A restore reads the whole archive into a scratch folder of the site
// ("Restore.tmp"), checks it (every name one of the site's, every file's
// size and checksum as the manifest says, nothing missing or extra, both
// databases opening with the deployment's pass phrase and passing the
// integrity check) and only then swaps it in: what the archive replaces
// (Config.ini, the two databases with their journals, Web/) is moved into
// a folder "Previous_yyyyMMdd_HHmmss" of the site and kept. A refused
// archive leaves the site as it was. Logs, backups and certificates are not
// part of a site archive and stay where they are.
//
// Any thread; the work runs at low CPU priority (LowPriority.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

class TDataBase;

inline constexpr const char* kManifestName = "Quorin-Manifest.txt";

// Writes the archive of the site in `home`, whose databases are `votes` and
// `templates`, to `file` (owner-only, under a temporary name, read back and
// checked against its manifest, then renamed into place). False with the
// reason in `error`; nothing is left behind then.
bool WriteSiteArchive(const TDataBase& votes, const TDataBase& templates,
                      const std::filesystem::path& home, const std::filesystem::path& file,
                      std::string& error);

// Reads `file` through and checks every entry against the manifest. False
// with the reason in `error`.
bool CheckSiteArchive(const std::filesystem::path& file, std::string& error);

// Restores `file` into `home` as described above; `passphrase` is the
// deployment's. Both databases must be the program's own kind (the vote
// database, the template store), not only sound. An archive without
// Config.ini or Web/ leaves the live one in place (named in `kept`).
// Everything restored is owner-only (folders 0700, files 0600). The caller
// holds the folder's lock. True with the folder the replaced content went
// to in `aside` (empty when there was none); false with the reason in
// `error`, the site untouched.
bool RestoreSiteArchive(const std::filesystem::path& home, const std::string& passphrase,
                        const std::filesystem::path& file, std::filesystem::path& aside,
                        std::string& error, std::vector<std::string>* kept = nullptr);

// The browser administration's archives: "Site_yyyyMMdd_HHmmss.tar" in the
// backup folder `folder` (made owner-only when missing). Only the newest is
// kept: each holds all of Web/, and they are there to be downloaded.
// Returns the new file, or nothing with the reason in `error`.
std::optional<std::filesystem::path> WriteSiteBackup(const TDataBase& votes,
                                                     const TDataBase& templates,
                                                     const std::filesystem::path& home,
                                                     const std::filesystem::path& folder,
                                                     std::string& error);
// The newest of those archives, if any.
std::optional<std::filesystem::path> LatestSiteBackup(const std::filesystem::path& folder);

// quorind --backup-site: opens the databases of `home` on their own (a
// server may be serving from it) and writes the archive. Prints
// "整站备份完成：FILE" and returns 0, or the reason on standard error and 1.
int BackupSite(const std::filesystem::path& home,
               const std::optional<std::filesystem::path>& passphraseFile,
               const std::filesystem::path& file);

// quorind --restore-site: takes the folder's lock (refused while a server or
// console uses it) and restores. Prints "整站还原完成：FILE" and where the
// previous content went, returns 0; or the reason on standard error and 1.
int RestoreSite(const std::filesystem::path& home,
                const std::optional<std::filesystem::path>& passphraseFile,
                const std::filesystem::path& file);

}  // namespace quorin
