// The rules of visitor accounts: names, passwords, dates.
#include <gtest/gtest.h>

#include "data/AccountRules.h"

namespace quorin {
namespace {

// The two rules differ both ways: Chinese characters may stand in a name but not in a password,
// while <, ' and % may stand in a password but not in a name. Blanks, empty text and broken UTF-8
// fail both.
TEST(AccountRulesTest, UserNamesAndPasswords) {
  struct TCase {
    const char* text;
    bool name, password;
  } cases[] = {
      {"alice", true, true},
      {"a.b-c_d@e", true, true},
      {"张三", true, false},
      {"", false, false},
      {"a b", false, false},
      {"a<b", false, true},
      {"a'b", false, true},
      {"a%b", false, true},
      {"\xE5\xBC", false, false},  // cut UTF-8
      {"abcdefghijklmnopqrst", true, true},
      {"abcdefghijklmnopqrstu", false, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsLegalUserName(c.text), c.name) << c.text;
    EXPECT_EQ(IsLegalPassword(c.text), c.password) << c.text;
  }
  // The limit of 20 counts characters, not bytes: this name takes 60 bytes in UTF-8.
  EXPECT_TRUE(IsLegalUserName("张三李四王五赵六钱七孙八周九吴十郑一冯二"));  // 20
  EXPECT_TRUE(IsLegalPassword(std::string(64, 'p')));
  EXPECT_FALSE(IsLegalPassword(std::string(65, 'p')));
}

// NormalDate pads month and day to two digits and answers a date it refuses with an empty string.
// The Gregorian leap rule holds: 1900 has no 29 February, 2000 has one. "2016-005-06" fails
// although its value would be a real month.
TEST(AccountRulesTest, Dates) {
  struct TCase {
    const char* text;
    const char* normal;
  } cases[] = {
      {"2016-5-26", "2016-05-26"},
      {"2016-05-06", "2016-05-06"},
      {"2016-2-29", "2016-02-29"},
      {"2015-2-29", ""},
      {"2016-2-30", ""},
      {"1900-2-29", ""},
      {"2000-2-29", "2000-02-29"},
      {"2016-13-1", ""},
      {"2016-0-1", ""},
      {"16-5-6", ""},
      {"2016-5", ""},
      {"2016-5-6-7", ""},
      {"2016-5-x", ""},
      {"", ""},
      {"2016-005-06", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(NormalDate(c.text), c.normal) << c.text;
  // The way back drops the padding, and an empty date stays empty.
  EXPECT_EQ(FormDate("2016-05-06"), "2016-5-6");
  EXPECT_EQ(FormDate(""), "");
}

}  // namespace
}  // namespace quorin
