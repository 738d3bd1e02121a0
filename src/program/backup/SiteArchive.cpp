/*
 * Packs a site into one tar file and puts one back. For writing, snapshots of both databases go to
 * temporary files, WriteEntries streams them with Config.ini and Web/ into a private temporary
 * tar, ReadArchive reads that back, and a rename publishes it. For restoring, ReadArchive unpacks
 * into a staging folder, CheckDatabase and OwnerOnly work there, and SwapIn then exchanges the
 * live items. ReadArchive thus judges an archive in writing, checking and restoring alike. Helpers
 * report failure by throwing; the public functions turn that into an error text or an exit code.
 */
#include "SiteArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "Snapshot.h"
#include "core/DateTime.h"
#include "core/FileCopy.h"
#include "core/InstanceLock.h"
#include "core/LowPriority.h"
#include "core/Passphrase.h"
#include "core/RandomId.h"
#include "core/Tar.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "program/Program.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// ParseManifest wants exactly this text as the first line, so changing it makes existing archives
// refused.
constexpr const char* kManifestHead = "Quorin site archive 1";
// Serves both as the entry's name in the tar and as the path below the site's folder; home /
// kVotes and staging / kVotes rely on the two being the same.
constexpr const char* kVotes = "Database/Quorin.db";
constexpr const char* kTemplates = "Database/Misc.db";
// What an archive replaces, in the order it is swapped in.
const std::vector<std::string> kSiteItems = {"Config.ini", kVotes, kTemplates, "Web"};

struct TManifestLine {
  // 64 lower-case hexadecimal digits when read by ParseManifest, which refuses capitals;
  // ReadArchive compares it as text.
  std::string Sha;
  uint64_t Size = 0;
};
using TManifest = std::map<std::string, TManifestLine>;

bool IsDatabaseName(const std::string& name) {
  return name == kVotes || name == kTemplates;
}

// The names a site archive may hold: its files, and the folders above them.
bool IsSiteName(const std::string& name, bool folder) {
  // Lets through files and folders at any depth below Web. The folder "Web" itself lacks the slash
  // and is admitted by the next line; "Webs/x" matches neither.
  if (name.rfind("Web/", 0) == 0) return true;
  if (folder) return name == "Web" || name == "Database";
  return name == "Config.ini" || IsDatabaseName(name) || name == kManifestName;
}

// Local time in 15 characters, such as 20261216_080000. SiteBackups counts on this length and on a
// later stamp sorting after an earlier one.
std::string Stamp() {
  return FormatLocalTime(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
}

std::string ManifestText(const TManifest& manifest) {
  std::string text = std::string(kManifestHead) + "\n";
  // The map yields the names in sorted order. ParseManifest takes these lines apart by position,
  // so the layout of the two must change together.
  for (const auto& [name, line] : manifest)
    text += line.Sha + " " + std::to_string(line.Size) + " " + name + "\n";
  return text;
}

TManifest ParseManifest(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kManifestHead) throw ETarError("清单的格式不对");
  TManifest manifest;
  while (std::getline(in, line)) {
    // The checksum fills positions 0 to 63 and a space stands at 64, so the size starts at 65. For
    // size 1234 this finds the space at 69, and the name is everything from 70 on, further spaces
    // included.
    const size_t space = line.find(' ', 65);
    // 68 is the shortest full line: 64 digits, a space, one digit, a space and a name of one
    // character. Testing the length first also keeps line[64] within the string.
    if (line.size() < 68 || line[64] != ' ' || space == std::string::npos ||
        line.find_first_not_of("0123456789abcdef") < 64 ||
        line.find_first_not_of("0123456789", 65) != space)
      throw ETarError("清单的格式不对");
    const std::string name = line.substr(space + 1);
    // emplace leaves an existing entry alone and returns false, which exposes a name listed twice.
    // A size too large for stoull throws std::out_of_range, not ETarError; the public functions
    // catch std::exception, so the archive is refused all the same.
    if (!manifest
             .emplace(name,
                      TManifestLine{line.substr(0, 64), std::stoull(line.substr(65, space - 65))})
             .second)
      throw ETarError("清单重复列出 " + name);
  }
  return manifest;
}

// The Web/ folder's folders and files (no links followed), parents first.
std::vector<fs::path> WebEntries(const fs::path& home) {
  std::vector<fs::path> entries;
  const fs::path web = home / "Web";
  // A site without Web/ gives an empty list and so an archive without it; SwapIn then leaves a
  // live Web/ where it is.
  if (!fs::is_directory(web)) return entries;
  entries.push_back(web);
  for (auto it = fs::recursive_directory_iterator(web); it != fs::recursive_directory_iterator();
       ++it)
    if (!it->is_symlink() && (it->is_directory() || it->is_regular_file()))
      entries.push_back(it->path());
  // Directory iteration promises no order. Sorting puts a folder before what lies below it, since
  // its path is the beginning of theirs.
  std::sort(entries.begin(), entries.end());
  return entries;
}

void WriteEntries(TTarWriter& tar, const fs::path& home, const fs::path& votes,
                  const fs::path& templates) {
  TManifest manifest;
  // The size comes from the disk before AddFile reads the content, while ReadArchive compares it
  // with the size in the tar entry. Should the two differ in a finished tar, the read-back refuses
  // it.
  const auto add = [&](const std::string& name, const fs::path& from, unsigned mode) {
    std::error_code ec;
    const uint64_t size = fs::file_size(from, ec);
    manifest[name] = {tar.AddFile(name, from, mode), size};
  };
  if (fs::is_regular_file(home / "Config.ini")) add("Config.ini", home / "Config.ini", 0644);
  tar.AddFolder("Database", 0755);
  // The content is the snapshot's, the name the live database's, so a restore needs no renaming.
  add(kVotes, votes, 0600);
  add(kTemplates, templates, 0600);
  for (const fs::path& entry : WebEntries(home)) {
    // Taken relative to the site's folder, not to Web, because IsSiteName wants the "Web/" in
    // front: home/Web/a/b.png becomes Web/a/b.png.
    const std::string name = entry.lexically_relative(home).generic_string();
    if (fs::is_directory(entry))
      tar.AddFolder(name, 0755);
    else
      add(name, entry, 0644);
  }
  // Can be written only now that the checksums are known. The manifest does not list itself, and
  // ReadArchive leaves it out of its count too.
  tar.AddText(kManifestName, ManifestText(manifest), 0644);
  tar.Finish();
}

// Reads `file` through, checking every entry against the manifest, which
// must come last; with `into`, writes the entries below it as well.
void ReadArchive(const fs::path& file, const fs::path* into) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ETarError("无法读取");
  TTarReader tar(in);
  TTarEntry entry;
  TManifest found;
  std::optional<TManifest> manifest;
  std::set<std::string> folders;
  while (tar.Next(entry)) {
    if (manifest) throw ETarError("清单之后还有内容");
    if (!IsSiteName(entry.Name, entry.Folder)) throw ETarError("含有不属于网站的 " + entry.Name);
    // Files and folders share one set of names here, so a file cannot take the name of a folder
    // seen before, nor a folder that of a file.
    if (found.count(entry.Name) || folders.count(entry.Name))
      throw ETarError("重复的 " + entry.Name);
    if (entry.Folder) {
      folders.insert(entry.Name);
      if (into) {
        fs::create_directories(*into / entry.Name);
        fs::permissions(*into / entry.Name, fs::perms::owner_all);
      }
      continue;
    }
    if (entry.Name == kManifestName) {
      // The manifest is gathered in memory, hence a limit of 64 MiB (67,108,864 bytes); other
      // files pass through piece by piece.
      if (entry.Size > 64 * 1024 * 1024) throw ETarError("清单过大");
      std::string text;
      tar.ReadData([&](const char* data, size_t size) { text.append(data, size); });
      manifest = ParseManifest(text);
      continue;
    }
    // Stays unopened when the archive is merely checked; the data is then read for its checksum
    // alone.
    std::ofstream out;
    if (into) {
      const fs::path target = *into / entry.Name;
      fs::create_directories(target.parent_path());
      out.open(target, std::ios::binary | std::ios::trunc);
      if (!out) throw ETarError("无法写入 " + target.string());
      ::chmod(target.c_str(), 0600);  // before any byte is written
    }
    const std::string sha = tar.ReadData([&](const char* data, size_t size) {
      if (into && !out.write(data, static_cast<std::streamsize>(size)))
        throw ETarError("无法写入 " + entry.Name);
    });
    if (into) {
      // Closing writes out what is still buffered, so a full disk may show itself first here. The
      // stream has to be tested after it, not before.
      out.close();
      if (!out) throw ETarError("无法写入 " + entry.Name);
      SyncFile(*into / entry.Name);  // on disk before anything is swapped
    }
    found[entry.Name] = {sha, entry.Size};
  }
  if (!manifest) throw ETarError("没有清单");
  for (const auto& [name, line] : *manifest) {
    const auto it = found.find(name);
    if (it == found.end()) throw ETarError("缺少 " + name);
    if (it->second.Size != line.Size || it->second.Sha != line.Sha)
      throw ETarError(name + " 与清单不符");
  }
  // The loop has found each listed name, so equal counts mean equal sets. Four files found against
  // three listed means one the manifest does not know.
  if (found.size() != manifest->size()) throw ETarError("含有清单之外的文件");
  for (const char* database : {kVotes, kTemplates})
    if (!found.count(database)) throw ETarError("缺少 " + std::string(database));
}

// Moves `from` to `to` (creating its folder); false when it cannot.
bool MoveItem(const fs::path& from, const fs::path& to) {
  // A failure to create the folder needs no test of its own: rename sets `ec` anew and fails when
  // the folder is missing.
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::rename(from, to, ec);
  return !ec;
}

// Swaps the checked content of `staging` into `home`, the replaced items
// into `aside`; on a failure puts everything back and throws.
void SwapIn(const fs::path& home, const fs::path& staging, const fs::path& aside) {
  std::vector<std::pair<fs::path, fs::path>> done;  // moves made, to undo
  const auto move = [&](const fs::path& from, const fs::path& to) {
    if (!MoveItem(from, to)) throw ETarError("无法移动 " + from.string());
    done.emplace_back(from, to);
  };
  try {
    // Live items leave in a first pass and restored ones come in during a second, so no restored
    // file lands on a live one or beside its journals.
    for (const std::string& item : kSiteItems) {
      // What the archive lacks stays as it is (a live Config.ini is never
      // swapped for the defaults of none).
      if (!fs::exists(staging / item)) continue;
      std::vector<std::string> names = {item};
      if (IsDatabaseName(item))  // journals must not meet the restored file
        for (const char* suffix : {"-wal", "-shm", "-journal"}) names.push_back(item + suffix);
      // For Database/Quorin.db this tries four names, the file and its three journals.
      // symlink_status looks at a link itself, so one whose target is gone is moved aside as well.
      for (const std::string& name : names)
        if (fs::exists(fs::symlink_status(home / name))) move(home / name, aside / name);
    }
    for (const std::string& item : kSiteItems)
      if (fs::exists(staging / item)) move(staging / item, home / item);
  } catch (...) {
    // Newest move first: a restored Config.ini must go back to staging before the old one can
    // return from `aside` to the same path.
    for (auto it = done.rbegin(); it != done.rend(); ++it) MoveItem(it->second, it->first);
    throw;
  }
}

// expectedName: the kind the file must be (DatabaseKindProblem).
// Everything restored is the service account's alone, whatever modes the
// archive carries: folders 0700, files 0600.
void OwnerOnly(const fs::path& folder) {
  // Walks what is below `folder`, not the folder itself; RestoreSiteArchive sets the mode of the
  // staging folder when it makes it.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const bool isFolder = it->is_directory(ec) && !it->is_symlink(ec);
    fs::permissions(
        it->path(),
        isFolder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write, ec);
  }
}

void CheckDatabase(const fs::path& file, const std::string& passphrase,
                   std::string_view expectedName) {
  std::string detail;
  // Sound and Plain both go on to the question of kind, so an intact database of the wrong kind is
  // refused too, such as a template store under the vote database's name.
  switch (CheckFileIntegrity(file.string(), passphrase, detail)) {
    case TFileIntegrity::Sound:
    case TFileIntegrity::Plain:
      if (const std::string problem = DatabaseKindProblem(file.string(), passphrase, expectedName);
          !problem.empty())
        throw ETarError(file.filename().string() + " " + problem);
      return;
    case TFileIntegrity::Unreadable:
      throw ETarError(file.filename().string() + " 无法用本机的口令打开（" + detail + "）");
    default:
      throw ETarError(file.filename().string() + " 未通过完整性检查（" + detail + "）");
  }
}

}  // namespace

bool WriteSiteArchive(const TDataBase& votes, const TDataBase& templates, const fs::path& home,
                      const fs::path& file, std::string& error) {
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  const fs::path web = fs::weakly_canonical(home / "Web", ec);
  const fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
  // An archive inside Web/ would be picked up by WebEntries while being written. The added slash
  // keeps a neighbour such as "Web2" from counting as inside.
  if (folder == web || folder.string().rfind(web.string() + "/", 0) == 0) {
    error = "整站备份不能写进网站的 Web 文件夹";
    return false;
  }
  const fs::path temporary = NewPrivateFileBeside(target);
  if (temporary.empty()) {
    error = "无法写入文件：" + target.string();
    return false;
  }
  const std::string id = NewRandomId();
  const fs::path snapshots = home / "Database";
  // The random id keeps two archives written at the same time from sharing snapshot files.
  const fs::path voteCopy = snapshots / (".site-" + id + "-votes.tmp");
  const fs::path templateCopy = snapshots / (".site-" + id + "-templates.tmp");
  const auto cleanUp = [&] {
    for (const fs::path& f : {temporary, voteCopy, templateCopy}) fs::remove(f, ec);
  };
  if (!WriteVoteSnapshot(votes, voteCopy, error) ||
      !WriteVoteSnapshot(templates, templateCopy, error)) {
    cleanUp();
    return false;
  }
  try {
    RunAtLowPriority([&] {
      {
        // The inner block ends the stream's life, and so closes the file, before SyncFile and
        // ReadArchive open it by name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        TTarWriter tar([&](const char* data, size_t size) {
          if (!out.write(data, static_cast<std::streamsize>(size)))
            throw ETarError("无法写入文件：" + temporary.string());
        });
        WriteEntries(tar, home, voteCopy, templateCopy);
        if (!out.flush()) throw ETarError("无法写入文件：" + temporary.string());
      }
      SyncFile(temporary);
      ReadArchive(temporary, nullptr);
    });
  } catch (const std::exception& e) {
    cleanUp();
    error = DiskIsFull(target.parent_path()) ? DiskFullText("整站备份失败")
                                             : std::string("整站备份失败：") + e.what();
    return false;
  }
  fs::rename(temporary, target, ec);
  // Kept apart because cleanUp uses the same `ec` and would overwrite the outcome of the rename.
  // After a successful rename the temporary name is gone, and removing a missing file is no error.
  const bool renamed = !ec;
  if (!renamed) error = "无法写入文件：" + target.string() + "（" + ec.message() + "）";
  cleanUp();
  return renamed;
}

bool CheckSiteArchive(const fs::path& file, std::string& error) {
  try {
    ReadArchive(file, nullptr);
    return true;
  } catch (const std::exception& e) {
    error = "整站备份文件无效：" + std::string(e.what());
    return false;
  }
}

bool RestoreSiteArchive(const fs::path& home, const std::string& passphrase, const fs::path& file,
                        fs::path& aside, std::string& error, std::vector<std::string>* kept) {
  const fs::path staging = home / "Restore.tmp";
  std::error_code ec;
  // Leftovers of an interrupted restore must go: SwapIn takes whatever lies in staging, so an old
  // Config.ini there would be swapped in although this archive has none.
  fs::remove_all(staging, ec);
  try {
    RunAtLowPriority([&] {
      fs::create_directories(staging);
      fs::permissions(staging, fs::perms::owner_all);
      ReadArchive(file, &staging);
      // Comes after ReadArchive, which has made sure that both databases are in the archive.
      CheckDatabase(staging / kVotes, passphrase, "Quorin");
      CheckDatabase(staging / kTemplates, passphrase, "Misc");
      OwnerOnly(staging);
    });
    // Must be asked before SwapIn, which empties staging; afterwards each item would look as if
    // the archive lacked it.
    if (kept)
      for (const std::string& item : kSiteItems)
        if (!fs::exists(staging / item) && fs::exists(home / item)) kept->push_back(item);
    aside = home / ("Previous_" + Stamp());
    // A second restore within the same second gets a suffix: Previous_20261216_080000, then
    // Previous_20261216_080000_2.
    for (int n = 2; fs::exists(aside); ++n)
      aside = home / ("Previous_" + Stamp() + "_" + std::to_string(n));
    SwapIn(home, staging, aside);
  } catch (const std::exception& e) {
    fs::remove_all(staging, ec);
    aside.clear();
    error = DiskIsFull(home) ? DiskFullText("整站还原失败")
                             : "整站备份文件无效：" + std::string(e.what());
    return false;
  }
  fs::remove_all(staging, ec);
  if (fs::is_empty(aside, ec)) {
    fs::remove(aside, ec);
    aside.clear();
  }
  return true;
}

namespace {

// 24 characters are "Site_" (5), the stamp (15) and ".tar" (4), as in Site_20261216_080000.tar.
// Files of other names are passed over, so WriteSiteBackup does not delete them.
std::vector<fs::path> SiteBackups(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() == 24 && name.rfind("Site_", 0) == 0 &&
        name.ends_with(".tar"))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // the names sort by time
  return files;
}

}  // namespace

std::optional<fs::path> WriteSiteBackup(const TDataBase& votes, const TDataBase& templates,
                                        const fs::path& home, const fs::path& folder,
                                        std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder)) {
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
  }
  fs::path file = folder / ("Site_" + Stamp() + ".tar");
  // Listed before writing but removed only after success, so a failed attempt leaves the earlier
  // archive available. The new file can be in the list when one of the same second was replaced;
  // hence the comparison below.
  const auto older = SiteBackups(folder);
  if (!WriteSiteArchive(votes, templates, home, file, error)) return std::nullopt;
  for (const fs::path& old : older)
    if (old != file) fs::remove(old, ec);
  return file;
}

std::optional<fs::path> LatestSiteBackup(const fs::path& folder) {
  const auto files = SiteBackups(folder);
  if (files.empty()) return std::nullopt;
  return files.back();
}

int BackupSite(const fs::path& home, const std::optional<fs::path>& passphraseFile,
               const fs::path& file) {
  try {
    const fs::path votes = home / kVotes, templates = home / kTemplates;
    for (const fs::path& database : {votes, templates})
      if (!fs::is_regular_file(database))
        throw std::runtime_error("没有数据库：" + database.string());
    std::string passphrase = LoadPassphrase(passphraseFile);
    const TDBQuorin voteDb(votes.string(), 5000, "", passphrase);
    const TDBMisc templateDb(templates.string(), 5000, "", passphrase);
    // Both databases are open by now, and the pass phrase is not used again.
    WipeSecret(passphrase);
    std::string error;
    if (!WriteSiteArchive(voteDb, templateDb, home, file, error)) throw std::runtime_error(error);
    std::cout << "整站备份完成：" << file.string() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

int RestoreSite(const fs::path& home, const std::optional<fs::path>& passphraseFile,
                const fs::path& file) {
  try {
    // Lives until the end of the try block, so the folder stays locked through the checks, the
    // swap and the messages.
    TInstanceLock lock;
    if (!lock.Acquire(home))
      throw std::runtime_error("另一个Varneq投票在线程序（控制台或后台服务）正在使用程序文件夹 \"" +
                               home.string() + "\"，不能还原。");
    std::string passphrase = LoadPassphrase(passphraseFile);
    fs::path aside;
    std::string error;
    std::vector<std::string> kept;
    const bool restored = RestoreSiteArchive(home, passphrase, file, aside, error, &kept);
    // Wiped before the result is looked at, so a refused archive does not skip it.
    WipeSecret(passphrase);
    if (!restored) throw std::runtime_error(error);
    std::cout << "整站还原完成：" << file.string();
    if (!aside.empty()) std::cout << "；原有内容保存在 " << aside.string();
    for (const std::string& item : kept) std::cout << "；备份中没有 " << item << "，保留现有的";
    std::cout << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
