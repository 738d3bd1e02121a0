#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "core/Passphrase.h"

namespace quorin {
namespace {

TEST(PassphraseTest, EnvironmentValueIsTrimmedAndAFileWins) {
  test::TTempDir dir;
  ::setenv(kPassphraseVariable, "  from env \n", 1);
  EXPECT_EQ(LoadPassphrase(std::nullopt), "from env");
  test::WriteFile(dir.Path() / "key", "\tfrom file\r\n");
  EXPECT_EQ(LoadPassphrase(dir.Path() / "key"), "from file");
  ::unsetenv(kPassphraseVariable);
  EXPECT_EQ(LoadPassphrase(std::nullopt), "");
}

TEST(PassphraseTest, UnreadableFileRaisesNamingTheFile) {
  test::TTempDir dir;
  try {
    LoadPassphrase(dir.Path() / "missing");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorin
