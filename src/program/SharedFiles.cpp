/*
 * Works out the shipped files' folders from the executable's path; the result's Installed flag
 * then decides where DefaultHome puts data, and its Manual folder where ManualFile looks second.
 */
#include "SharedFiles.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace quorin {

TSharedFiles SharedFiles(const fs::path& exe) {
  std::error_code ec;
  const fs::path self = exe.empty() ? fs::canonical("/proc/self/exe", ec) : exe;
  const fs::path installed = self.parent_path().parent_path() / "share" / "quorin";
  // An unresolved executable path leaves `installed` relative; without the first test it would be
  // sought in the working directory.
  if (!self.empty() && fs::is_directory(installed, ec))
    return {installed / "web", installed / "manual", true};
  const fs::path source = QUORIN_SOURCE_DIR;
  return {source / "web", source / "docs" / "manual", false};
}

fs::path DefaultHome(const fs::path& exe, const TSharedFiles& shared) {
  if (!shared.Installed) return exe.parent_path();
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over, as it would move with the working directory.
  if (data && *data == '/') return fs::path(data) / "quorin";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "share" / "quorin";
}

fs::path ManualFile(const fs::path& home, const TSharedFiles& shared) {
  std::error_code ec;
  for (const fs::path& file : {home / "使用手册.doc", shared.Manual / "zh.html"})
    if (fs::is_regular_file(file, ec)) return file;
  return {};
}

}  // namespace quorin
