/*
 * Exercises TIniFile against real files in a temporary folder. Loading decodes values to UTF-8,
 * Write edits the text in memory, and Save puts the whole text back with CRLF line ends. Apart
 * from those line ends, lines that Write did not touch must come back byte for byte.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/IniFile.h"

namespace quorin {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

TEST(IniFileTest, ReadsSectionsAndKeysWithoutRegardToCase) {
  TTempDir dir;
  WriteFile(dir.Path() / "a.ini", "[Other]\nPort=1\n[global]\n port = 8080 \r\nName=\xCD\xB6\r\n");
  TIniFile ini;
  ini.Load(dir.Path() / "a.ini");
  EXPECT_EQ(ini.Read("Global", "PORT").value(), "8080");
  EXPECT_EQ(ini.Read("Global", "Name").value(), "投");
  EXPECT_EQ(ini.Read("Other", "Port").value(), "1");
  EXPECT_FALSE(ini.Read("Global", "Missing"));
  EXPECT_FALSE(ini.Read("Nowhere", "Port"));
}

TEST(IniFileTest, WriteReplacesInPlaceAppendsToSectionAndKeepsEverythingElse) {
  TTempDir dir;
  const auto file = dir.Path() / "a.ini";
  WriteFile(file, "; comment \xB0\xA1\n[Global]\nPort=80\nJunk line\n\n[Other]\nX=\xFF\xFE\n");
  TIniFile ini;
  ini.Load(file);
  ini.Write("Global", "Port", "8080");
  ini.Write("Global", "Template", "默认");
  ini.Write("New", "A", "1");
  ASSERT_TRUE(ini.Save(file));
  // Template lands after the last key of [Global], ahead of the junk line. FF FE is no valid
  // character, so it can survive only if untouched lines are kept as raw bytes.
  EXPECT_EQ(ReadFile(file),
            "; comment \xB0\xA1\r\n[Global]\r\nPort=8080\r\nTemplate=\xC4\xAC\xC8\xCF\r\nJunk "
            "line\r\n\r\n[Other]\r\nX=\xFF\xFE\r\n[New]\r\nA=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(IniFileTest, SaveIntoMissingFolderFailsWithoutLeavingFiles) {
  TTempDir dir;
  TIniFile ini;
  ini.Write("Global", "Port", "80");
  EXPECT_FALSE(ini.Save(dir.Path() / "missing" / "Config.ini"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace quorin
