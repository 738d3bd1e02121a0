/*
 * Checks the two tables that turn a Chinese character into its pinyin. CharSyllableIndex is
 * addressed by the two bytes of a character's GBK code and holds a position in SyllableTable, or 0
 * where there is no reading. The tests cover the shape of the syllable list, some telling
 * characters, and then sweep whole ranges of codes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Text.h"
#include "data/PinyinTable.h"

namespace quorin {
namespace {

// Each lead byte from 0x81 owns 191 cells, one for each trail byte from 0x40. "中" is D6 D0, so its
// cell is 85 * 191 + 144 = 16379. The casts matter because a signed char would make these bytes
// negative.
int EntryOf(const char* utf8Char) {
  const std::string gbk = Utf8ToGbk(utf8Char);
  EXPECT_EQ(gbk.size(), 2u) << utf8Char;
  const auto lead = static_cast<unsigned char>(gbk[0]), trail = static_cast<unsigned char>(gbk[1]);
  return CharSyllableIndex[(lead - 0x81) * 191 + (trail - 0x40)];
}

TEST(PinyinTableTest, SyllableListShape) {
  EXPECT_STREQ(SyllableTable[1], "a");
  EXPECT_STREQ(SyllableTable[2], "ai");
  EXPECT_STREQ(SyllableTable[393], "zuo");
  EXPECT_STREQ(SyllableTable[394], "");
  const char* extras[] = {"ei", "m", "n", "dia", "cen", "nou", "jv", "qv", "xv", "lv", "nv"};
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(SyllableTable[395 + i], extras[i]);
  std::set<std::string> seen;
  for (int i = 1; i <= 405; ++i) {
    const std::string s = SyllableTable[i];
    EXPECT_LE(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(c >= 'a' && c <= 'z') << s;
    if (i != 394) {
      EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
    }
    // Only entries 1 to 393 are in strict alphabetical order; 394 is empty, and the extras after
    // it are in an order of their own.
    if (i > 1 && i <= 393) {
      EXPECT_LT(std::string(SyllableTable[i - 1]), s);
    }
  }
  for (const char* absent : {"fo", "gei"}) EXPECT_EQ(seen.count(absent), 0u) << absent;
}

TEST(PinyinTableTest, TellingCharacters) {
  struct Case {
    const char* ch;
    const char* syllable;
  } cases[] = {{"中", "zhong"}, {"国", "guo"}, {"投", "tou"},   {"票", "piao"}, {"行", "hang"},
               {"长", "zhang"}, {"乐", "le"},  {"重", "zhong"}, {"女", "nv"},   {"吕", "lv"},
               {"嗲", "dia"},   {"诶", "ei"},  {"略", "lue"},   {"岑", "cen"},  {"耨", "nou"}};
  for (const auto& c : cases) EXPECT_STREQ(SyllableTable[EntryOf(c.ch)], c.syllable) << c.ch;
  for (const char* none : {"佛", "给"}) EXPECT_EQ(EntryOf(none), 0) << none;
}

TEST(PinyinTableTest, EveryGb2312HanziHasAReadingAndEveryEntryExists) {
  // Characters of GB2312 levels 1 and 2 whose reading has no syllable.
  const std::set<std::string> exceptions = {"佛", "给"};
  std::set<std::string> found;
  for (int lead = 0xB0; lead <= 0xF7; ++lead) {
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
      if (lead == 0xD7 && trail > 0xF9) continue;  // the gap at the end of level 1
      if (CharSyllableIndex[(lead - 0x81) * 191 + (trail - 0x40)] != 0) continue;
      found.insert(Gb18030ToUtf8(std::string{static_cast<char>(lead), static_cast<char>(trail)}));
    }
  }
  EXPECT_EQ(found, exceptions);
  // Covers all 126 lead bytes from 0x81 to 0xFE. No cell may point past the last syllable, 405, or
  // at the empty entry 394.
  for (int i = 0; i < 126 * 191; ++i) {
    ASSERT_LE(CharSyllableIndex[i], 405) << i;
    ASSERT_NE(CharSyllableIndex[i], 394) << i;
  }
  for (int lead = 0xA1; lead <= 0xA9; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail)
      EXPECT_EQ(CharSyllableIndex[(lead - 0x81) * 191 + (trail - 0x40)], 0) << lead << " " << trail;
}

}  // namespace
}  // namespace quorin
