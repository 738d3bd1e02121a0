// Where the shipped files are found: beside an installed (or unpacked)
// program, else in the source tree; and which manual the console opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TestSupport.h"
#include "program/SharedFiles.h"

namespace fs = std::filesystem;

namespace quorin {
namespace {

// The temporary stream is closed at the end of the statement, so the file is on disk when Touch
// returns.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Only the folder share/quorin is created, not web or manual inside it: its presence alone marks
// the program as installed, and the two paths are derived from it.
TEST(SharedFilesTest, AnInstalledProgramLooksBesideItsOwnFolder) {
  test::TTempDir root;
  const fs::path prefix = root.Path() / "opt" / "usr";
  Touch(prefix / "bin" / "quorind");
  fs::create_directories(prefix / "share" / "quorin");
  const TSharedFiles shared = SharedFiles(prefix / "bin" / "quorind");
  EXPECT_EQ(shared.Web, prefix / "share" / "quorin" / "web");
  EXPECT_EQ(shared.Manual, prefix / "share" / "quorin" / "manual");
  EXPECT_TRUE(shared.Installed);
  // Without share/quorin beside it (a build tree): the source tree.
  const TSharedFiles built = SharedFiles(root.Path() / "build" / "bin" / "quorind");
  EXPECT_FALSE(built.Installed);
  EXPECT_TRUE(fs::is_directory(built.Web));
  EXPECT_TRUE(fs::is_regular_file(built.Manual / "zh.html"));
  EXPECT_TRUE(fs::is_regular_file(built.Manual / "en.html"));
}

TEST(SharedFilesTest, AnInstalledProgramKeepsItsDataInTheUsersFolder) {
  const fs::path exe = "/opt/q/usr/bin/quorin";
  // The braces fill Web, Manual and Installed. When not installed, the data stays in the program's
  // own folder; the path need not exist.
  EXPECT_EQ(DefaultHome(exe, {{}, {}, false}), fs::path("/opt/q/usr/bin"));
  const char* data = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards data serves only to
  // tell whether the variable was set.
  const std::string saved = data ? data : "";
  ::setenv("XDG_DATA_HOME", "/data/me", 1);
  EXPECT_EQ(DefaultHome(exe, {{}, {}, true}), fs::path("/data/me/quorin"));
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the standard says
  EXPECT_EQ(
      DefaultHome(exe, {{}, {}, true}),
      fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".local" / "share" / "quorin");
  if (data)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

// Files are added step by step: with none the result is an empty path, then the shipped zh.html is
// found, and finally the manual in the home folder takes precedence although the shipped one is
// still there.
TEST(SharedFilesTest, TheFoldersOwnManualComesFirst) {
  test::TTempDir root;
  const fs::path home = root.Path() / "home", shipped = root.Path() / "manual";
  const TSharedFiles shared{root.Path() / "web", shipped};
  EXPECT_EQ(ManualFile(home, shared), fs::path());  // none
  Touch(shipped / "zh.html");
  EXPECT_EQ(ManualFile(home, shared), shipped / "zh.html");
  Touch(home / "使用手册.doc");
  EXPECT_EQ(ManualFile(home, shared), home / "使用手册.doc");
}

}  // namespace
}  // namespace quorin
