// quorind's administrator commands and the upload rules of the
// administration, without a server.
#include <gtest/gtest.h>

#include <sstream>

#include "QuietUi.h"
#include "TestSupport.h"
#include "core/PasswordHash.h"
#include "data/AdminAccounts.h"
#include "program/Program.h"
#include "program/commands/AdministratorCommands.h"
#include "program/editing/Uploads.h"

namespace quorin {
namespace {

struct TRun {
  int Code;
  std::string Out, Err;
};

class AdminCommandsTest : public ::testing::Test {
 protected:
  // Runs a command within the test on string streams; `input` is what the command reads the
  // password from.
  TRun Run(TAdminCommand command, const std::string& name, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunAdminCommand(home.Path(), std::nullopt, command, name, in, out, err);
    return {code, out.str(), err.str()};
  }
  // Starts the program for maintenance only and shuts it down again, which leaves a database in
  // the home folder. Adding an administrator fails until this has been done.
  void CreateDatabase() {
    test::TQuietUi ui;
    TStartUpOptions options;
    options.Home = home.Path();
    options.MaintenanceOnly = true;
    TProgram program;
    ASSERT_TRUE(program.StartUp(options, ui));
    program.ShutDown(false);
  }
  // Opens the database afresh on each call, so it sees what a command stored rather than what it
  // printed. An unknown name gives "".
  std::string Hash(const std::string& name) {
    TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, "", "");
    const auto admin = FindAdmin(db, name);
    return admin ? admin->second : "";
  }
  test::TTempDir home;
};

TEST_F(AdminCommandsTest, AdministratorsAreAddedGivenANewPasswordListedAndRemoved) {
  EXPECT_EQ(Run(TAdminCommand::Add, "chief", "first-password\n").Code, 1);  // no database yet
  CreateDatabase();
  // The line ends in "\r\n", and the check below shows that neither character became part of the
  // password.
  TRun r = Run(TAdminCommand::Add, "chief", "first-password\r\n");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "已添加管理员：chief\n");
  EXPECT_TRUE(TPasswordHash::Verify(Hash("chief"), "first-password"));
  r = Run(TAdminCommand::Add, "CHIEF", "second-password\n");  // the same, any case
  EXPECT_EQ(r.Out, "已修改管理员密码：CHIEF\n");
  EXPECT_TRUE(TPasswordHash::Verify(Hash("chief"), "second-password"));
  EXPECT_EQ(Run(TAdminCommand::Add, "deputy", "third-password\n").Code, 0);
  r = Run(TAdminCommand::List, "");
  EXPECT_EQ(r.Code, 0);
  // The name keeps the spelling it was first stored with, although the last change called it
  // "CHIEF".
  EXPECT_EQ(r.Out.substr(0, 6), "chief\t");
  EXPECT_NE(r.Out.find("\ndeputy\t"), std::string::npos) << r.Out;
  EXPECT_EQ(Run(TAdminCommand::Remove, "deputy").Code, 0);
  // The first removal took the name away, so a second one finds nobody and fails.
  EXPECT_EQ(Run(TAdminCommand::Remove, "deputy").Code, 1);
  EXPECT_EQ(Run(TAdminCommand::List, "").Out.find("deputy"), std::string::npos);
  // Each change is in the audit log, made on the command line.
  TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, "", "");
  const auto audit = ReadAudit(db, 0, 10);
  // Adding chief, changing its password, adding deputy and removing it make four entries, newest
  // first. The Add before there was a database and the second Remove left none.
  ASSERT_EQ(audit.size(), 4U);
  EXPECT_EQ(audit[0].Action, "删除管理员");
  EXPECT_EQ(audit[0].AdminName, CommandLineAdmin);
  EXPECT_EQ(audit[3].Action, "添加管理员");
}

TEST_F(AdminCommandsTest, BadNamesAndPasswordsAreRefusedAndNothingStored) {
  CreateDatabase();
  // Each row breaks one rule: "has a blank" is longer than "short", so the blanks are its fault,
  // and the rows with a bad name carry a password that would do.
  const struct {
    const char* name;
    const char* input;
  } cases[] = {{"chief", "short\n"},
               {"chief", "has a blank\n"},
               {"chief", ""},
               {"bad name", "long-enough-pw\n"},
               {"", "long-enough-pw\n"},
               {"chief", "\x01nonprintable-pw\n"}};
  for (const auto& c : cases) {
    const TRun r = Run(TAdminCommand::Add, c.name, c.input);
    EXPECT_EQ(r.Code, 1) << c.name << " / " << c.input;
    EXPECT_FALSE(r.Err.empty());
    EXPECT_EQ(r.Err.find("long-enough-pw"), std::string::npos);  // never echoed
  }
  // The refused rows left no administrator behind, not even a name without a password.
  EXPECT_EQ(Run(TAdminCommand::List, "").Out, "");
}

TEST(UploadsTest, TheTypeComesFromTheBytes) {
  // The counts keep the zero bytes inside the strings. A fuller header is needed because "BM"
  // alone does not make a bitmap, as the row with plain text after it shows.
  const std::string bmp =
      "BM" + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0", 8) + std::string(60, '\0');
  const struct {
    std::string bytes, name;
    std::optional<std::string> extension;
    TMediaKind kind;
  } cases[] = {
      {"\xFF\xD8\xFF\xE1rest", "photo.jpeg", ".jpeg", TMediaKind::Picture},
      {"\xFF\xD8\xFF\xE1rest", "photo.png", ".jpg", TMediaKind::Picture},  // the name lies
      {"\xFF\xD8\xFF\xE1rest", "", ".jpg", TMediaKind::Picture},
      {"GIF89a....", "a.GIF", ".GIF", TMediaKind::Picture},
      {"\x89PNG\r\n\x1A\n....", "dir/../a.png", ".png", TMediaKind::Picture},
      {bmp, "a.bmp", ".bmp", TMediaKind::Picture},
      {"BM this is text", "a.bmp", std::nullopt, TMediaKind::Picture},
      {"CWS\x0A.....", "movie.swf", ".swf", TMediaKind::Flash},
      {std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + "x",
       "song.wma", ".wma", TMediaKind::WindowsMedia},
      {".RMF\0\0\0\x12", "clip.rmvb", ".rmvb", TMediaKind::Real},
      {"<html><script>", "a.jpg", std::nullopt, TMediaKind::Picture},
      {"", "a.jpg", std::nullopt, TMediaKind::Picture},
      {"\xFF\xD8", "a.jpg", std::nullopt, TMediaKind::Picture},
  };
  // The bytes settle the kind, and the name only picks among extensions that fit it: JPEG bytes
  // named photo.jpeg keep ".jpeg", but named photo.png they get ".jpg".
  for (const auto& c : cases) {
    const auto type = SniffUpload(c.bytes, c.name);
    ASSERT_EQ(type.has_value(), c.extension.has_value()) << c.name << " " << c.bytes;
    // A refused upload has no type, so the kind in its row is never compared.
    if (!type) continue;
    EXPECT_EQ(type->Extension, *c.extension) << c.name;
    EXPECT_EQ(type->Kind, c.kind) << c.name;
  }
}

TEST(UploadsTest, ClientFileNamesLoseTheirFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.png", "photo.png"},
      {"../../etc/passwd", "passwd"},
      {"C:\\x\\y.jpg", "y.jpg"},
      {"..", "upload"},
      {"a/", "upload"},
      {"", "upload"},
      {"new\nline.png", "newline.png"},
      {" 照片.png ", "照片.png"},
  };
  // Both kinds of slash end a folder, so "a/" leaves nothing and becomes "upload", as ".." does.
  // Line breaks inside a name and blanks around it are dropped, while other characters stay.
  for (const auto& [given, safe] : cases) EXPECT_EQ(SafeFileName(given), safe) << given;
}

}  // namespace
}  // namespace quorin
