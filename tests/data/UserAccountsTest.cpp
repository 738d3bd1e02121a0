// Account rows: registration, the disabled mark, the administrator's
// commands and what the lists show.
#include <gtest/gtest.h>

#include "VoteFixture.h"
#include "data/UserAccounts.h"

namespace quorin {
namespace {

class UserAccountsTest : public test::VoteFixture {
 protected:
  // The hash goes into the row as it is given, with no hashing here, so a test can look for the
  // same text in the Password column. The expectation does not stop the test when a registration
  // is refused.
  int64_t Register(const std::string& name, const std::string& hash = "$h$") {
    TUserProfile p;
    p.UserName = name;
    p.Name = "名" + name;
    p.Unit = "单位";
    p.Birthday = "2000-02-29";
    int64_t id = 0;
    EXPECT_EQ(RegisterUser(*votes, p, hash, id), TRegisterResult::Created);
    return id;
  }
};

TEST_F(UserAccountsTest, NamesAreUniqueWithoutRegardToCase) {
  // The spelling given here is what FindAccount returns later: "ALICE" finds the row, but its
  // UserName is still "Alice".
  const int64_t id = Register("Alice");
  TUserProfile p;
  p.UserName = "aLICE";
  int64_t other = 0;
  EXPECT_EQ(RegisterUser(*votes, p, "$x$", other), TRegisterResult::NameTaken);
  p.UserName = "guest";  // the guest row's name is taken too
  EXPECT_EQ(RegisterUser(*votes, p, "$x$", other), TRegisterResult::NameTaken);
  const auto found = FindAccount(*votes, "ALICE");
  // Stops the test here when nothing was found, since the next lines dereference the result.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UserID, id);
  EXPECT_EQ(found->UserName, "Alice");
  EXPECT_EQ(found->PasswordHash, "$h$");
  // The guest row is no account.
  EXPECT_FALSE(FindAccount(*votes, "Guest"));
  EXPECT_FALSE(ReadAccount(*votes, 0));
  EXPECT_FALSE(ReadProfile(*votes, 0));
  EXPECT_EQ(ReadProfile(*votes, id)->Birthday, "2000-02-29");
}

TEST_F(UserAccountsTest, DisablingMarksTheHashAndSurvivesANewPassword) {
  const int64_t id = Register("bob");
  ASSERT_TRUE(SetAccountDisabled(*votes, id, true));
  ASSERT_TRUE(SetAccountDisabled(*votes, id, true));  // twice: still one mark
  // Reads the column itself, because ReadAccount hides the mark: a stored "!$h$" comes back as
  // Disabled with the hash "$h$". A second mark would give "!!$h$".
  EXPECT_EQ(votes->QueryString("select Password from User where UserID=?1", {id}), "!$h$");
  EXPECT_TRUE(ReadAccount(*votes, id)->Disabled);
  EXPECT_EQ(ReadAccount(*votes, id)->PasswordHash, "$h$");
  // A disabled account cannot change its own profile.
  EXPECT_FALSE(UpdateProfile(*votes, id, TUserProfile{}, "$new$"));
  // Unlike UpdateProfile, this works on a disabled account, and the new hash is stored behind the
  // mark, so a new password does not enable the account.
  ASSERT_TRUE(SetAccountPassword(*votes, id, "$new$"));
  EXPECT_EQ(votes->QueryString("select Password from User where UserID=?1", {id}), "!$new$");
  ASSERT_TRUE(SetAccountDisabled(*votes, id, false));
  EXPECT_FALSE(ReadAccount(*votes, id)->Disabled);
  EXPECT_TRUE(UpdateProfile(*votes, id, TUserProfile{}, "$other$"));
  EXPECT_EQ(ReadAccount(*votes, id)->PasswordHash, "$other$");
  // No such account, and never the guest row.
  EXPECT_FALSE(SetAccountDisabled(*votes, 999, true));
  EXPECT_FALSE(SetAccountPassword(*votes, 0, "$g$"));
  EXPECT_FALSE(DeleteAccount(*votes, 0));
}

TEST_F(UserAccountsTest, DeletingAnAccountTakesItsVotes) {
  const int64_t id = Register("carol");
  AddPoll({.id = 1, .title = "p"});
  AddTarget(3, "t");
  Link(1, 3);
  Vote(1, 3, static_cast<int>(id));
  // A vote under user number 0, the guest's. It must outlive the deletion, so one of the two rows
  // is left.
  Vote(1, 3, 0);
  ASSERT_TRUE(DeleteAccount(*votes, id));
  EXPECT_EQ(Count("select count(*) from JoinUser"), 1);
  EXPECT_FALSE(ReadAccount(*votes, id));
  EXPECT_FALSE(DeleteAccount(*votes, id));
}

TEST_F(UserAccountsTest, TheAccountListNeverShowsPasswords) {
  Register("dave");
  const int64_t erin = Register("erin_100%");
  ASSERT_TRUE(SetAccountDisabled(*votes, erin, true));
  auto all = ReadAccounts(*votes, "", 0, 10);
  ASSERT_TRUE(all);
  // Both registered accounts are listed, the disabled one included; the guest row would make it
  // three.
  EXPECT_EQ(all->RowCount(), 2);  // not the guest
  for (int c = 0; c < all->ColumnCount(); ++c) EXPECT_NE(all->ColumnName(c), "Password");
  // "%" and "_" are taken literally.
  auto found = ReadAccounts(*votes, "0%", 0, 10);
  ASSERT_EQ(found->RowCount(), 1);
  EXPECT_EQ(found->FieldAsString("Username"), "erin_100%");
  EXPECT_EQ(found->FieldAsInteger("Disabled"), 1);
  EXPECT_EQ(ReadAccounts(*votes, "n_1", 0, 10)->RowCount(), 1);
  // As a wildcard "_" would match the "e" in "dave" and give one row.
  EXPECT_EQ(ReadAccounts(*votes, "v_", 0, 10)->RowCount(), 0);
}

}  // namespace
}  // namespace quorin
