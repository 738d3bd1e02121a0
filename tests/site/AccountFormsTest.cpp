// The visitor forms' checks and the guard against password guessing.
#include <gtest/gtest.h>

#include "http/AddressQuota.h"
#include "http/AttemptGuard.h"
#include "site/AccountForms.h"

namespace quorin {
namespace {

TEST(AccountFormsTest, ProfileFields) {
  TUserProfile p;
  std::string password;
  // The untidy input is deliberate: the spaces around the user name are trimmed and the birthday
  // gets its leading zeros, while the line break in the note stays as sent.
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
  // The gender is emptied so that only the name can fail next. 21 letters are refused and 20 pass,
  // which also shows that an empty gender is accepted.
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
  // Times are handed to the guard as arguments, so the test moves through seconds and hours
  // without sleeping.
  const auto t0 = TAttemptGuard::TClock::time_point{} + seconds(100000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(guard.Allowed("alice", t0));
    guard.Failed("alice", t0);
  }
  // The third failure at t0 starts a wait of one second. The fourth, at t0 + 1 s, starts one of
  // two seconds: still refused at t0 + 2 s, allowed at t0 + 3 s.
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
  // This moment lies before the end of the capped wait checked above, so only the forgotten
  // failures can let alice in.
  EXPECT_TRUE(guard.Allowed("alice", t0 + seconds(4)));
  for (int i = 0; i < 5; ++i) guard.Failed("carol", t0);
  EXPECT_FALSE(guard.Allowed("carol", t0));
  EXPECT_TRUE(guard.Allowed("carol", t0 + TAttemptGuard::Window));
}

TEST(AttemptGuardTest, ParallelAttemptsAfterTheWaitPassOneAtATime) {
  using std::chrono::seconds;
  TAttemptGuard guard(5);
  const auto t0 = TAttemptGuard::TClock::time_point{} + seconds(100000);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(guard.Take("alice", t0));
  // Thirty guesses arrive together once the wait is over: one is checked.
  int taken = 0;
  // Take both asks and counts. The five calls at t0 use up the free attempts, and the first call a
  // second later passes and starts the next wait, which refuses the other 29.
  for (int i = 0; i < 30; ++i) taken += guard.Take("alice", t0 + seconds(1)) ? 1 : 0;
  EXPECT_EQ(taken, 1);
  // An attempt that proved no failure is given back.
  TAttemptGuard address(2);
  ASSERT_TRUE(address.Take("10.0.0.1", t0));
  // Two attempts are free. Without the refund the second of the next two calls would already be
  // the third attempt and be refused.
  address.Refund("10.0.0.1");
  ASSERT_TRUE(address.Take("10.0.0.1", t0));
  ASSERT_TRUE(address.Take("10.0.0.1", t0));
  EXPECT_FALSE(address.Take("10.0.0.1", t0));
}

TEST(AddressQuotaTest, EachAddressHasItsLimitPerWindow) {
  using std::chrono::seconds;
  TAddressQuota quota(seconds(3600), 2);
  const auto t0 = TAddressQuota::TClock::time_point{} + seconds(100000);
  EXPECT_TRUE(quota.Take("a", t0));
  EXPECT_TRUE(quota.Take("a", t0 + seconds(10)));
  EXPECT_FALSE(quota.Take("a", t0 + seconds(20)));
  EXPECT_TRUE(quota.Take("b", t0 + seconds(20)));
  // The window opened with the first call at t0, so exactly 3600 s later the address has its two
  // calls again.
  EXPECT_TRUE(quota.Take("a", t0 + seconds(3600)));  // the next hour
  quota.SetLimit(0);                                 // no limit
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(quota.Take("a", t0 + seconds(3600)));
}

}  // namespace
}  // namespace quorin
