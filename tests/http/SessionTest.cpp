/*
 * Takes sessions through creation for an address, login and logout, eviction at the store's
 * bounds, and expiry. Values set through a session the store returned count when it later picks
 * which one to drop, so the order of creations and logins decides each outcome. The random ids are
 * checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/RandomId.h"
#include "http/Session.h"

namespace quorin {
namespace {

TEST(SessionTest, ValuesAndLogin) {
  TSessionStore store;
  auto s = store.Create("10.0.0.1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Id().size(), 32u);
  s->SetValue("URL", "Poll.htm?PollID=7");
  s->SetValue("Status", "Offline");
  EXPECT_FALSE(s->LoggedIn());
  s->SetValue("Status", "Online");
  // LoggedIn remembers an earlier "Online", whereas Online follows the present status.
  s->SetValue("Status", "Offline");
  EXPECT_TRUE(s->LoggedIn());  // it logged in once
  s->SetValue("URL", "");
  EXPECT_EQ(s->Value("URL"), "");
  EXPECT_EQ(store.Find(s->Id(), "10.0.0.1"), s);
  EXPECT_EQ(store.Find(s->Id(), "10.0.0.2"), nullptr);  // only for its address
  store.SetTimeout(0);
  // With a zero timeout Create returns null, so callers must check its result.
  EXPECT_EQ(store.Create("10.0.0.1"), nullptr);  // sessions off
}

TEST(SessionTest, TheLoginIsReadOneWayOnly) {
  // Online is "Status" being "Online", nothing else: a session with no
  // status, or any other, has no user, whatever its values say.
  const struct {
    const char* status;
    const char* userId;
    bool online;
    int64_t user;
    const char* name;
  } cases[] = {
      {"Online", "12", true, 12, "bob"}, {"Offline", "12", false, 0, ""},
      {"", "12", false, 0, ""},          {"online", "12", false, 0, ""},
      {"Online", "-3", true, 0, "bob"},  {"Online", "x", true, 0, "bob"},
      {"Online", "", true, 0, "bob"},
  };
  for (const auto& c : cases) {
    TSession s("id", "10.0.0.1", 1);
    s.SetValue("Status", c.status);
    s.SetValue("UserID", c.userId);
    s.SetValue("UserName", "bob");
    EXPECT_EQ(s.Online(), c.online) << c.status << " " << c.userId;
    // A UserID of "-3", "x" or "" reads as 0 while the session stays online, so being online does
    // not promise a usable id.
    EXPECT_EQ(s.UserID(), c.user) << c.status << " " << c.userId;
    EXPECT_EQ(s.UserName(), c.name) << c.status << " " << c.userId;
  }
  TSession s("id", "10.0.0.1", 1);
  s.LogIn(7, "张三");
  EXPECT_TRUE(s.Online());
  EXPECT_EQ(s.UserID(), 7);
  EXPECT_EQ(s.UserName(), "张三");
  EXPECT_TRUE(s.LoggedIn());
  // Logging out empties the user id, sets the status to "Offline" and keeps the given address for
  // ReturnUrl.
  s.LogOut("Poll.htm?PollID=3");
  EXPECT_FALSE(s.Online());
  EXPECT_EQ(s.Value("Status"), "Offline");
  EXPECT_EQ(s.Value("UserID"), "");
  EXPECT_EQ(s.ReturnUrl(), "Poll.htm?PollID=3");
}

TEST(SessionTest, BoundsDropGuestsOldestFirstAndKeepLoggedInVisitors) {
  TSessionStore store;
  // At most three sessions for one address and five in all.
  store.SetLimits(3, 5);
  auto member = store.Create("a");
  member->SetValue("Status", "Online");
  auto guest1 = store.Create("a");
  auto guest2 = store.Create("a");
  // The address is full: its oldest guest goes, the logged-in visitor stays.
  auto guest3 = store.Create("a");
  EXPECT_EQ(store.CountOf("a"), 3u);
  EXPECT_EQ(store.Find(guest1->Id(), "a"), nullptr);
  EXPECT_EQ(store.Find(member->Id(), "a"), member);
  EXPECT_EQ(store.Find(guest2->Id(), "a"), guest2);
  // The member is the oldest session here, yet a hundred newcomers only push out guests: login
  // outweighs age.
  for (int i = 0; i < 100; ++i) store.Create("a");
  EXPECT_EQ(store.CountOf("a"), 3u);
  EXPECT_EQ(store.Find(member->Id(), "a"), member);
  // Other addresses are not touched by one address's bound...
  auto other = store.Create("b");
  auto other2 = store.Create("b");
  EXPECT_EQ(store.Count(), 5u);
  // ... but the total bound drops the oldest guest of all.
  auto third = store.Create("c");
  // Three at "a" and two at "b" made five; the sixth costs "a" its oldest guest, leaving two
  // there.
  EXPECT_EQ(store.Count(), 5u);
  EXPECT_EQ(store.Find(member->Id(), "a"), member);
  EXPECT_EQ(store.CountOf("a"), 2u);
  EXPECT_EQ(store.Find(other->Id(), "b"), other);
  EXPECT_EQ(store.Find(third->Id(), "c"), third);
  // Only logged-in sessions left at an address: the oldest of them goes.
  TSessionStore members;
  members.SetLimits(2, 10);
  auto m1 = members.Create("a"), m2 = members.Create("a");
  m1->SetValue("Status", "Online");
  m2->SetValue("Status", "Online");
  members.Create("a");
  EXPECT_EQ(members.Find(m1->Id(), "a"), nullptr);
  EXPECT_EQ(members.Find(m2->Id(), "a"), m2);
}

TEST(SessionTest, ExpiryForgetsSessionsEverywhere) {
  TSessionStore store;
  store.SetTimeout(1);
  // Two sessions fill both bounds, so Expire has to clear the address's count together with the
  // sessions.
  store.SetLimits(2, 2);
  store.Create("a");
  store.Create("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  store.Expire();
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.CountOf("a"), 0u);
  store.SetTimeout(60000);
  auto fresh = store.Create("a");
  EXPECT_EQ(store.Find(fresh->Id(), "a"), fresh);
}

TEST(SessionTest, IdsAreRandom) {
  const std::string a = NewRandomId(), b = NewRandomId();
  EXPECT_TRUE(IsRandomId(a));
  EXPECT_NE(a, b);
  // The third has 32 hex digits but in lower case, and the fourth ends in G: only upper-case hex
  // passes.
  for (const char* bad :
       {"", "abc", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEG"})
    EXPECT_FALSE(IsRandomId(bad)) << bad;
}

}  // namespace
}  // namespace quorin
