#include "SharedFiles.h"

namespace fs = std::filesystem;

namespace quorin {

TSharedFiles SharedFiles(const fs::path& exe) {
  std::error_code ec;
  const fs::path self = exe.empty() ? fs::canonical("/proc/self/exe", ec) : exe;
  const fs::path installed = self.parent_path().parent_path() / "share" / "quorin";
  if (!self.empty() && fs::is_directory(installed, ec))
    return {installed / "web", installed / "manual"};
  const fs::path source = QUORIN_SOURCE_DIR;
  return {source / "web", source / "docs" / "manual"};
}

fs::path ManualFile(const fs::path& home, const TSharedFiles& shared) {
  std::error_code ec;
  for (const fs::path& file : {home / "使用手册.doc", shared.Manual / "zh.html"})
    if (fs::is_regular_file(file, ec)) return file;
  return {};
}

}  // namespace quorin
