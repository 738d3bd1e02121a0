// The visitor forms' checks and the guard against password guessing.
#include <gtest/gtest.h>

#include "web/AccountForms.h"
#include "web/AttemptGuard.h"

namespace quorin {
namespace {

TEST(AccountFormsTest, ProfileFields) {
  TUserProfile p;
  std::string password;
  TRequestParams form{{"Username", " bob "}, {"Password", "pw"},       {"Name", "鲍勃"},
                      {"Sex", "女"},         {"Birthday", "1999-1-2"}, {"Note", "a\r\nb"}};
  ASSERT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Ok);
  EXPECT_EQ(p.UserName, "bob");
  EXPECT_EQ(password, "pw");
  // The form gives 1999-1-2; the stored date has its month and day padded to two digits.
  EXPECT_EQ(p.Birthday, "1999-01-02");
  EXPECT_EQ(p.Photo, "0");  // no choice: the first face
  EXPECT_EQ(p.Note, "a\r\nb");

  form.Set("Sex", "x");
  EXPECT_EQ(ReadProfileForm(form, true, p, password), TFormCheck::Invalid);
  // An empty Sex passes, so from here the length of the name alone decides: 21 letters are refused
  // and 20 accepted.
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
  // Every time is a fixed offset from t0 handed to the guard, so the test covers long waits
  // without sleeping.
  const auto t0 = TAttemptGuard::TClock::time_point{} + seconds(100000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(guard.Allowed("alice", t0));
    guard.Failed("alice", t0);
  }
  // The third failure uses up the free ones and starts a wait of one second, for this key only:
  // bob is still allowed.
  EXPECT_FALSE(guard.Allowed("alice", t0));
  EXPECT_TRUE(guard.Allowed("bob", t0));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(1)));
  // The fourth failure, at t0+1, doubles the wait to two seconds, so alice is refused at t0+2 and
  // allowed at t0+3.
  guard.Failed("alice", t0 + seconds(1));
  EXPECT_FALSE(guard.Allowed("alice", t0 + seconds(2)));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(3)));
  // Many failures wait at most MaxDelay.
  for (int i = 0; i < 40; ++i) guard.Failed("alice", t0 + seconds(3));
  EXPECT_FALSE(guard.Allowed("alice", t0 + seconds(3) + TAttemptGuard::MaxDelay - seconds(1)));
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(3) + TAttemptGuard::MaxDelay));
  // A success, or an hour without failures, forgets the key.
  guard.Succeeded("alice");
  // t0+4 still lies inside the wait that the 40 failures set, so only the forgotten key explains
  // the yes.
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(4)));
  for (int i = 0; i < 5; ++i) guard.Failed("carol", t0);
  EXPECT_FALSE(guard.Allowed("carol", t0));
  EXPECT_TRUE(guard.Allowed("carol", t0 + TAttemptGuard::Window));
}

}  // namespace
}  // namespace quorin
