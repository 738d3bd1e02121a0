// Where the programs find the files they ship with: the web assets copied
// into a new program folder's Web/, and the administrator's manual.
//
// An installed program finds them from its own place: <prefix>/bin/quorind
// looks in <prefix>/share/quorin, so a package unpacked under another root
// works as well as an installed one. A program run from its build tree uses
// the source tree it was built from.
//
// Pure functions of the file system; any thread.
#pragma once

#include <filesystem>

namespace quorin {

struct TSharedFiles {
  std::filesystem::path Web;     // images, icons and style sheet
  std::filesystem::path Manual;  // the manual: zh.html (Chinese), en.html
  bool Installed = false;        // found beside the program, not in a source tree
};

// For the executable at `exe` (the running program's own by default).
TSharedFiles SharedFiles(const std::filesystem::path& exe = {});

// The program folder when no --home is given: the executable's own folder,
// except for an installed program (whose folder, /usr/bin say, is no place
// for data): then $XDG_DATA_HOME/quorin, else ~/.local/share/quorin.
std::filesystem::path DefaultHome(const std::filesystem::path& exe, const TSharedFiles& shared);

// The manual the console opens: "使用手册.doc" in the program folder when
// the administrator put one there, else the shipped Chinese manual; empty
// when neither exists.
std::filesystem::path ManualFile(const std::filesystem::path& home,
                                 const TSharedFiles& shared = SharedFiles());

}  // namespace quorin
