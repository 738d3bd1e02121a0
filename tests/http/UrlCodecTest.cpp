/*
 * Checks decoding of URL escapes and form parameters, and the escaping of text for HTML.
 */
#include <gtest/gtest.h>

#include "http/UrlCodec.h"

namespace quorin {
namespace {

TEST(UrlCodecTest, DecodesEscapeAndUtf8Forms) {
  struct Case {
    const char* in;
    bool plus;
    const char* out;
  } cases[] = {{"%u6295%u7968", true, "投票"}, {"%E6%8A%95%E7%A5%A8", true, "投票"},  // UTF-8 bytes
               {"caf%E9", true, "café"},  // escape() of a Latin-1 character
               {"a+b%2Bc", true, "a b+c"},     {"a+b", false, "a+b"},
               {"100%", true, "100%"},         {"%zz%u12", true, "%zz%u12"},
               {"%3Cb%3E", true, "<b>"}};
  // A lone %E9 is not valid UTF-8 and is read as Latin-1; malformed escapes stay as written.
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in, c.plus), c.out) << c.in;
}

TEST(UrlCodecTest, FormParametersKeepTheirOrder) {
  TRequestParams p;
  ParseFormParams("seed=0.5&PollID=7&IP=&PollID-7=5&&flag&PollID-7=%u4E2D", p);
  // Seven pieces between ampersands give six items: the empty one is skipped, and repeated names
  // both stay.
  ASSERT_EQ(p.Items().size(), 6u);
  EXPECT_EQ(p.Items()[3].Name, "PollID-7");
  EXPECT_EQ(p.Items()[4].Name, "flag");
  EXPECT_EQ(p.Items()[5].Value, "中");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
}  // namespace quorin
