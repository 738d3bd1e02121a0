/*
 * Checks how the web service turns a request path into a file on disk. The fixture writes files
 * with differing contents, and each test compares the content served, so a result shows which copy
 * was picked, or that nothing was.
 */
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "http/FileLookup.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

class FileLookupTest : public test::WebFixture {
 protected:
  void SetUp() override {
    fs::create_directories(web / "Attachment" / "Poll");
    test::WriteFile(web / "Template" / "Default" / "Home.gif", "template");
    test::WriteFile(web / "Home.gif", "web");
    test::WriteFile(web / "Template" / "Default" / "inc", "script");
    test::WriteFile(web / "Attachment" / "Poll" / "7.JPG", "poll");
    test::WriteFile(dir.Path() / "Config.ini", "secret");
    test::WriteFile(dir.Path() / "Quorin.bak", "secret");
  }
  // An empty result stands for "not resolved", so fixture files that should be found need some
  // content.
  std::string Served(const std::string& path) {
    const fs::path p = service->ResolveFile(path);
    return p.empty() ? "" : test::ReadFile(p);
  }
};

TEST_F(FileLookupTest, CaseAndPrecedence) {
  EXPECT_EQ(Served("home.gif"), "template");  // template folder first
  EXPECT_EQ(Served("template/default/inc"), "script");
  // The file on disk is Attachment/Poll/7.JPG, so this passes only if folder names and the
  // extension match regardless of case.
  EXPECT_EQ(Served("attachment/poll/7.jpg"), "poll");
  EXPECT_EQ(Served("attachment\\poll\\7.jpg"), "poll");
  EXPECT_EQ(Served("attachment/poll/8.jpg"), "");
  EXPECT_EQ(Served("attachment/poll"), "");  // a folder is not a file
  EXPECT_EQ(Served(""), "");
}

TEST_F(FileLookupTest, NothingOutsideTheFolders) {
  // One link names a file and the next a folder, so a target outside is refused both as the last
  // part and midway.
  fs::create_symlink(dir.Path() / "Config.ini", web / "link.txt");
  fs::create_symlink(dir.Path(), web / "up");
  fs::create_symlink(web / "Home.gif", web / "alias.gif");  // inside: allowed
  const char* escapes[] = {"../config.ini",
                           "../../config.ini",
                           "attachment/../../config.ini",
                           "..\\config.ini",
                           "attachment\\..\\..\\quorin.bak",
                           "/etc/passwd",
                           "\\etc\\passwd",
                           "c:/windows/win.ini",
                           "link.txt",
                           "up/config.ini",
                           "template/default/../../../config.ini"};
  for (const char* path : escapes) EXPECT_EQ(Served(path), "") << path;
  // The explicit length 10 keeps the NUL and the x; without it the string would end at home.gif,
  // which resolves.
  EXPECT_EQ(Served(std::string("home.gif\0x", 10)), "");
  EXPECT_EQ(Served("alias.gif"), "web");
  EXPECT_EQ(Served("./home.gif"), "template");
}

TEST_F(FileLookupTest, FilesAddedWhileRunningAreFound) {
  // Asking before the file exists makes sure an earlier miss is not remembered.
  EXPECT_EQ(Served("attachment/poll/9.png"), "");
  test::WriteFile(web / "Attachment" / "Poll" / "9.PNG", "new");
  EXPECT_EQ(Served("attachment/poll/9.png"), "new");
  fs::remove(web / "Attachment" / "Poll" / "9.PNG");
  EXPECT_EQ(Served("attachment/poll/9.png"), "");
}

}  // namespace
}  // namespace quorin
