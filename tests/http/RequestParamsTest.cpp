/*
 * Checks that parameter lookup ignores case, takes the first match and reads unusable numbers as
 * 0.
 */
#include <gtest/gtest.h>

#include "http/RequestParams.h"

namespace quorin {
namespace {

TEST(RequestParamsTest, FirstMatchWithoutRegardToCase) {
  TRequestParams p{{"PollID", "7"}, {"pollid", "8"}, {"Bad", "x1"}, {"Big", "3000000000"}};
  EXPECT_EQ(p.Value("POLLID").value(), "7");
  EXPECT_EQ(p.Integer("pollId"), 7);
  EXPECT_EQ(p.Integer("Bad"), 0);
  EXPECT_EQ(p.Integer("Big"), 0);
  EXPECT_EQ(p.Integer("Missing"), 0);
  p.Set("ip", "127.0.0.1");
  p.Set("IP", "10.1.1.1");
  EXPECT_EQ(p.Value("Ip").value(), "10.1.1.1");
  // Four given pairs, repeated name included, plus one: the second Set replaced "ip".
  EXPECT_EQ(p.Items().size(), 5u);
}

}  // namespace
}  // namespace quorin
