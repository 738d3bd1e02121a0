#include <gtest/gtest.h>

#include "core/Text.h"
#include "data/KeyWord.h"

namespace quorin {
namespace {

TEST(KeyWordTest, KeysOfTypicalTexts) {
  struct Case {
    const char* text;
    unsigned options;
    int maxLen;
    const char* key;
  } cases[] = {
      {"投票", 4, 20, "tp"},
      {"2016年度优秀员工评选", 4, 20, "2016ndyxygpx"},
      {"年度优秀员工评选", 4, 20, "ndyxygpx"},
      {"Hello World", 4, 20, "hello world"},
      {"Hello World", 0, 20, "helloworld"},
      {"ＡＢ１（Ｘ）", 4, 20, "ab1(x)"},
      {"ＡＢ１（Ｘ）", 0, 20, "ab1x"},
      {"①②⑩", 4, 20, "1210"},
      {"ⅰⅹ⒛⑴㈩Ⅻ", 4, 20,
       "11020110"
       "12"},
      {"αθψ", 4, 20, "athps"},
      {"ΑΘΨ", 0, 20, "athps"},
      {"佛给", 4, 20, ""},
      {"佛给", 2, 20, "??"},
      {"女吕", 4, 20, "nl"},
      {"女吕", 1, 20, "nvlv"},
      {"中华人民共和国全国人民代表大会常务委员会委员长", 4, 20, "zhrmghgqgrmdbdhcwwyh"},
      {"", 4, 20, ""},
      {"投票", 1, 20, "toupiao"},
      {"投票", 4, 0, ""},
      {"投票", 4, -3, ""},
      {"中国投票", 1, 7, "zhonggu"},  // cut after the whole conversion
      {"行长乐重嗲诶", 1, 40, "hangzhanglezhongdiaei"},
      {"a-b_c!", 0, 20, "abc"},
      {"a-b_c!", 4, 20, "a-b_c!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeKeyWord(Utf8ToGbk(c.text), c.options, c.maxLen), c.key)
        << c.text << " options " << c.options;
}

TEST(KeyWordTest, ByteLevelRules) {
  struct Case {
    std::string bytes;
    unsigned options;
    std::string key;
  } cases[] = {
      {"\xA2\xA0", 2, "?"},  // row A2 below its symbols
      {"\xA2\xA0", 0, ""},
      {"\xA2\xAB", 2, ""},   // a row A2 code without a number gives nothing
      {"\xA3\x50", 2, "?"},  // user-defined codes of row A3
      {"\xA6\xB9", 2, "?"},  // past the Greek capitals
      {"\xA1\xA1", 2, "?"},  // a symbol row code has no reading
      {"\x81", 4, "\x81"},   // a lead byte at the end stands alone
      {"\x81\x30", 4,
       "\x81"
       "0"},                 // lead byte followed by a byte below 0x40
      {"\xFF\xFF", 2, "?"},  // outside the code page
      {"\x80", 4, "\x80"},
      {"\x80", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeKeyWord(c.bytes, c.options, 20), c.key) << testing::PrintToString(c.bytes);
}

TEST(KeyWordTest, KeyWordOfConvertsAtTheEdges) {
  EXPECT_EQ(KeyWordOf("年度优秀员工评选 2016"), "ndyxygpx 2016");
  EXPECT_EQ(KeyWordOf("中华人民共和国全国人民代表大会常务委员会委员长"), "zhrmghgqgrmdbdhcwwyh");
}

}  // namespace
}  // namespace quorin
