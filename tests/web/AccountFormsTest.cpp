// The visitor forms' checks and the guard against password guessing.
#include <gtest/gtest.h>

#include "web/AccountForms.h"
#include "web/AttemptGuard.h"

namespace quorin {
namespace {

TEST(AccountFormsTest, UserNamesAndPasswords) {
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
  EXPECT_TRUE(IsLegalUserName("张三李四王五赵六钱七孙八周九吴十郑一冯二"));  // 20
  EXPECT_TRUE(IsLegalPassword(std::string(64, 'p')));
  EXPECT_FALSE(IsLegalPassword(std::string(65, 'p')));
}

TEST(AccountFormsTest, Dates) {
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
  EXPECT_EQ(FormDate("2016-05-06"), "2016-5-6");
  EXPECT_EQ(FormDate(""), "");
}

TEST(AccountFormsTest, ProfileFields) {
  TUserProfile p;
  std::string password;
  TRequestParams form{{"Username", " bob "}, {"Password", "pw"},       {"Name", "鲍勃"},
                      {"Sex", "女"},         {"Birthday", "1999-1-2"}, {"Note", "a\r\nb"}};
  ASSERT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Ok);
  EXPECT_EQ(p.UserName, "bob");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(p.Birthday, "1999-01-02");
  EXPECT_EQ(p.Photo, "0");  // no choice: the first face
  EXPECT_EQ(p.Note, "a\r\nb");

  form.Set("Sex", "x");
  EXPECT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Invalid);
  form.Set("Sex", "");
  form.Set("Name", std::string(21, 'n'));
  EXPECT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Invalid);
  form.Set("Name", std::string(20, 'n'));
  EXPECT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Ok);
  form.Set("Username", "");
  EXPECT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Illegal);
  // The profile form has no user name.
  EXPECT_EQ(ReadProfileForm(form, false, p, password), TFormCheck::Ok);
}

TEST(AttemptGuardTest, FailuresBeyondTheFreeOnesWaitLongerEachTime) {
  using std::chrono::seconds;
  TAttemptGuard guard(3);
  const auto t0 = TAttemptGuard::TClock::time_point{} + seconds(100000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(guard.Allowed("alice", t0));
    guard.Failed("alice", t0);
  }
  EXPECT_FALSE(guard.Allowed("alice", t0));
  EXPECT_TRUE(guard.Allowed("bob", t0));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(1)));
  guard.Failed("alice", t0 + seconds(1));
  EXPECT_FALSE(guard.Allowed("alice", t0 + seconds(2)));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(3)));
  // Many failures wait at most MaxDelay.
  for (int i = 0; i < 40; ++i) guard.Failed("alice", t0 + seconds(3));
  EXPECT_FALSE(guard.Allowed("alice", t0 + seconds(3) + TAttemptGuard::MaxDelay - seconds(1)));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(3) + TAttemptGuard::MaxDelay));
  // A success, or an hour without failures, forgets the key.
  guard.Succeeded("alice");
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(4)));
  for (int i = 0; i < 5; ++i) guard.Failed("carol", t0);
  EXPECT_FALSE(guard.Allowed("carol", t0));
  EXPECT_TRUE(guard.Allowed("carol", t0 + TAttemptGuard::Window));
}

}  // namespace
}  // namespace quorin
