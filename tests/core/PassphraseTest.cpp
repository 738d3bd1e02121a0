/*
 * Checks how LoadPassphrase finds its secret: from a file if one is given, otherwise from the
 * environment variable, trimmed in both cases. Reading the variable consumes it: it is removed and
 * its old memory overwritten. A file that group or others can use in some way is refused with an
 * exception.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "TestSupport.h"
#include "core/Passphrase.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// A pass phrase file that only its owner may read.
fs::path KeyFile(const test::TTempDir& dir, const std::string& text, mode_t mode = 0600) {
  const fs::path file = dir.Path() / "key";
  test::WriteFile(file, text);
  ::chmod(file.c_str(), mode);
  return file;
}

TEST(PassphraseTest, EnvironmentValueIsTrimmedAndAFileWins) {
  test::TTempDir dir;
  ::setenv(PassphraseVariable, "  from env \n", 1);
  // Reading from the file leaves the variable in place, as the next call still finds it.
  EXPECT_EQ(LoadPassphrase(KeyFile(dir, "\tfrom file\r\n")), "from file");
  EXPECT_EQ(LoadPassphrase(std::nullopt), "from env");
  EXPECT_EQ(LoadPassphrase(std::nullopt), "");  // read once, then gone
  ::unsetenv(PassphraseVariable);
}

TEST(PassphraseTest, TheVariableLeavesTheEnvironment) {
  ::setenv(PassphraseVariable, "secret words", 1);
  // Keeps the address of the value inside the environment, so that the old bytes can be looked at
  // after the variable is gone.
  char* value = std::getenv(PassphraseVariable);
  ASSERT_NE(value, nullptr);
  const std::string before(value);
  EXPECT_EQ(LoadPassphrase(std::nullopt), "secret words");
  EXPECT_EQ(std::getenv(PassphraseVariable), nullptr);
  EXPECT_EQ(std::string(value, before.size()), std::string(before.size(), '\0'));  // wiped
}

TEST(PassphraseTest, UnreadableOrSharedFileRaisesNamingTheFile) {
  test::TTempDir dir;
  // Each mode gives group or others at least one right; 0602 shows that write access alone is
  // enough to refuse.
  for (mode_t mode : {0644, 0640, 0604, 0660, 0602}) {
    const fs::path file = KeyFile(dir, "k", mode);
    try {
      LoadPassphrase(file);
      FAIL() << "mode " << std::oct << mode << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos);
      // The message names the file and the remedy but must not quote the contents, which are "k"
      // here.
      EXPECT_EQ(std::string(e.what()).find(": k"), std::string::npos);
    }
  }
  // Owner read-only is stricter than 0600 and is accepted.
  EXPECT_EQ(LoadPassphrase(KeyFile(dir, "k", 0400)), "k");
  try {
    LoadPassphrase(dir.Path() / "missing");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
}

TEST(PassphraseTest, WipeSecretEmptiesTheText) {
  std::string secret = "words";
  WipeSecret(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace quorin
