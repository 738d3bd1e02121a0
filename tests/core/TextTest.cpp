#include <gtest/gtest.h>

#include "core/Text.h"

namespace quorin {
namespace {

TEST(TextTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("投票"), "投票");
}

TEST(TextTest, IsIntegerAcceptsWholeDecimal64BitNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0", true},
               {"8080", true},
               {"-1", true},
               {"+5", true},
               {"9223372036854775807", true},
               {"9223372036854775808", false},
               {"", false},
               {"8080x", false},
               {" 1", false},
               {"1 ", false},
               {"0x10", false},
               {"-", false},
               {"1.5", false}};
  for (const auto& c : cases) EXPECT_EQ(IsInteger(c.text), c.ok) << c.text;
  EXPECT_EQ(ParseInteger("-42").value(), -42);
}

TEST(TextTest, Gb18030RoundTripKeepsCharactersOutsideGb2312) {
  const std::string utf8 = "投票 abc 镕 䶮 €";
  const std::string gb = Utf8ToGb18030(utf8);
  EXPECT_EQ(gb.substr(0, 4), "\xCD\xB6\xC6\xB1");  // 投票 in GB2312
  EXPECT_EQ(Gb18030ToUtf8(gb), utf8);
  EXPECT_EQ(Utf8ToGb18030(""), "");
}

TEST(TextTest, AsciiCaseHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(AsciiLower("Home.GIF 投"), "home.gif 投");
  EXPECT_EQ(AsciiUpper("varchar(20)"), "VARCHAR(20)");
  EXPECT_TRUE(EqualsNoCase("PollID", "pollid"));
  EXPECT_FALSE(EqualsNoCase("PollID", "pollid2"));
}

}  // namespace
}  // namespace quorin
