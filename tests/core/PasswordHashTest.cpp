#include <gtest/gtest.h>

#include "core/PasswordHash.h"

namespace quorin {
namespace {

TEST(PasswordHashTest, HashesAreSaltedAndVerifyOnlyTheirPassword) {
  const std::string a = TPasswordHash::Hash("Secret-42");
  const std::string b = TPasswordHash::Hash("Secret-42");
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("Secret-42"), std::string::npos);
  EXPECT_TRUE(TPasswordHash::Verify(a, "Secret-42"));
  EXPECT_TRUE(TPasswordHash::Verify(b, "Secret-42"));
  EXPECT_FALSE(TPasswordHash::Verify(a, "secret-42"));
  EXPECT_FALSE(TPasswordHash::Verify(a, ""));
  // Texts that are no hash of ours never match: the guest row's empty
  // password, a disabled account's marked hash, a plain password.
  for (const std::string& stored : {std::string(), "!" + a, std::string("Secret-42")})
    EXPECT_FALSE(TPasswordHash::Verify(stored, "Secret-42")) << stored;
}

}  // namespace
}  // namespace quorin
