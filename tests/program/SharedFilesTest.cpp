// Where the shipped files are found: beside an installed (or unpacked)
// program, else in the source tree; and which manual the console opens.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "program/SharedFiles.h"

namespace fs = std::filesystem;

namespace quorin {
namespace {

void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(SharedFilesTest, AnInstalledProgramLooksBesideItsOwnFolder) {
  test::TTempDir root;
  const fs::path prefix = root.Path() / "opt" / "usr";
  Touch(prefix / "bin" / "quorind");
  fs::create_directories(prefix / "share" / "quorin");
  const TSharedFiles shared = SharedFiles(prefix / "bin" / "quorind");
  EXPECT_EQ(shared.Web, prefix / "share" / "quorin" / "web");
  EXPECT_EQ(shared.Manual, prefix / "share" / "quorin" / "manual");
  // Without share/quorin beside it (a build tree): the source tree.
  const TSharedFiles built = SharedFiles(root.Path() / "build" / "bin" / "quorind");
  EXPECT_TRUE(fs::is_directory(built.Web));
  EXPECT_TRUE(fs::is_regular_file(built.Manual / "zh.html"));
  EXPECT_TRUE(fs::is_regular_file(built.Manual / "en.html"));
}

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
