/*
 * Pins the text helpers: trimming, strict integers, UTF-8 to GB18030 and back, and ASCII case. The
 * encoder is tested in two ways, by a round trip with known bytes and by sending the same input
 * through ICU and comparing the results. Malformed input belongs to that comparison, so the
 * substitutes have to agree with ICU's byte for byte.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "core/Text.h"

namespace quorin {
namespace {

TEST(TextTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  // Bytes of UTF-8 above 0x7F are negative in a signed char and must not be taken for control
  // characters.
  EXPECT_EQ(Trim("投票"), "投票");
}

TEST(TextTest, IsIntegerAcceptsWholeDecimal64BitNumbersOnly) {
  // 9223372036854775807 is 2^63 - 1, the largest value; one more must be refused, not wrapped. A
  // sign needs a digit after it, and blanks are not skipped.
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
  // Equality here shows that no character was replaced by a substitute on the way.
  EXPECT_EQ(Gb18030ToUtf8(gb), utf8);
  EXPECT_EQ(Utf8ToGb18030(""), "");
}

// ICU's own conversion, the reference the table-driven one must equal.
std::string IcuGb18030(const std::string& utf8) {
  // ICU functions return at once if the code passed in already holds a failure, so it has to start
  // at zero.
  UErrorCode err = U_ZERO_ERROR;
  // A two-byte UTF-8 character may take four bytes in GB18030, hence twice the size; the 16 spare
  // bytes give short texts room for substitutes.
  std::string out(utf8.size() * 2 + 16, '\0');
  const int32_t n = ucnv_convert("gb18030", "utf-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  // A failure gives an empty string, which shows as a mismatch against non-empty output.
  out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Utf8Of(uint32_t c) {
  std::string s;
  AppendUtf8(s, c);
  return s;
}

TEST(TextTest, Gb18030EncodingEqualsIcuForEveryCharacterAndMalformedText) {
  // Every character of the Basic Multilingual Plane, in one text.
  std::string all;
  // Surrogates have no valid UTF-8 form and are left out: 65535 - 2048 = 63487 characters are
  // compared.
  for (uint32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += Utf8Of(c);
  EXPECT_EQ(Utf8ToGb18030(all), IcuGb18030(all));
  const std::string cases[] = {
      "plain ASCII <html>",
      "投票：张三 " + Utf8Of(0x1F600) + " beyond the plane",  // a four-byte character
      "cut \xE6\x8A",                                         // a character cut short
      "stray \x80\xBF continuation bytes",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "a surrogate \xED\xA0\x80 written as UTF-8",
      "\xF5\x80\x80\x80 beyond Unicode",
  };
  for (const std::string& text : cases) EXPECT_EQ(Utf8ToGb18030(text), IcuGb18030(text)) << text;
}

TEST(TextTest, AsciiCaseHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(AsciiLower("Home.GIF 投"), "home.gif 投");
  EXPECT_EQ(AsciiUpper("varchar(20)"), "VARCHAR(20)");
  EXPECT_TRUE(EqualsNoCase("PollID", "pollid"));
  // An equal beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(EqualsNoCase("PollID", "pollid2"));
}

}  // namespace
}  // namespace quorin
