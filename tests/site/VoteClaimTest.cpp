// The guest ballot's claim cookie: what this server made reads back to its
// time; anything else is not a claim.
#include <gtest/gtest.h>

#include "site/VoteClaim.h"

namespace quorin {
namespace {

constexpr double kTime = 2461293.5 + 37.0 / 86400;  // a Julian time, to the second

TEST(VoteClaimTest, AClaimReadsBackOnlyForItsPollAndKey) {
  const TVoteClaim claim(std::string(32, 'k'));
  EXPECT_EQ(TVoteClaim::CookieName(12), "QuorinVote12");
  const std::string value = claim.Value(12, kTime);
  const auto time = claim.Time(12, value);
  ASSERT_TRUE(time);
  EXPECT_NEAR(*time, kTime, 0.5 / 86400);
  EXPECT_FALSE(claim.Time(13, value));                             // another poll
  EXPECT_FALSE(TVoteClaim(std::string(32, 'l')).Time(12, value));  // another server
  // A key of another length is accepted (hashed), and is another key.
  EXPECT_FALSE(TVoteClaim("short").Time(12, value));
}

TEST(VoteClaimTest, MalformedOrAlteredValuesAreNoClaim) {
  const TVoteClaim claim(std::string(32, 'k'));
  const std::string value = claim.Value(12, kTime);
  const size_t dot = value.find('.');
  const std::string seconds = value.substr(0, dot), tag = value.substr(dot + 1);
  std::string flipped = value;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  for (const std::string& bad :
       {std::string(), std::string("."), seconds, seconds + ".", "." + tag, flipped,
        std::to_string(std::stoll(seconds) + 1) + "." + tag, "+" + value, "-" + value, " " + value,
        value + "0", seconds + "." + tag.substr(1), "x" + seconds + "." + tag})
    EXPECT_FALSE(claim.Time(12, bad)) << bad;
}

}  // namespace
}  // namespace quorin
