// Work challenges: a solved challenge pays for its poll, from its address
// range, until it expires; anything else is refused, and says why.
#include <gtest/gtest.h>

#include "site/BallotWork.h"

namespace quorin {
namespace {

constexpr int64_t kNow = 1800000000;
const std::string kRange = "192.0.2.0/24";

TEST(BallotWorkTest, ASolvedChallengePaysOnlyForItsPollRangeAndTime) {
  const TBallotWork work(std::string(32, 'k'));
  const std::string challenge = work.Issue(7, 3, kRange, kNow);
  const std::string solution = TBallotWork::Solve(challenge);
  TWorkChallenge paid;
  ASSERT_EQ(work.Check(challenge, solution, 7, kRange, 3, kNow + 10, &paid), TWorkCheck::Solved);
  EXPECT_EQ(paid.PollID, 7);
  EXPECT_EQ(paid.Level, 3);
  EXPECT_EQ(paid.Expires, kNow + TBallotWork::LifetimeSeconds);
  EXPECT_EQ(paid.Salt.size(), 32u);
  // A lower price asked now is paid too.
  EXPECT_EQ(work.Check(challenge, solution, 7, kRange, 1, kNow), TWorkCheck::Solved);

  // Each row: what is changed, and the verdict.
  std::string tampered = challenge;
  tampered[tampered.find('.') + 1] = '9';  // the level, under the tag
  std::string otherNonce = solution;
  otherNonce.back() = otherNonce.back() == '9' ? '8' : '9';
  const struct {
    std::string Challenge, Solution;
    int32_t Poll;
    std::string Range;
    int Level;
    int64_t Now;
    TWorkCheck Verdict;
  } cases[] = {
      {challenge, solution, 8, kRange, 3, kNow, TWorkCheck::Foreign},          // another poll
      {challenge, solution, 7, "192.0.3.0/24", 3, kNow, TWorkCheck::Foreign},  // another range
      {TBallotWork(std::string(32, 'l')).Issue(7, 3, kRange, kNow), solution, 7, kRange, 3, kNow,
       TWorkCheck::Foreign},  // another site
      {tampered, solution, 7, kRange, 3, kNow, TWorkCheck::Foreign},
      {challenge, solution, 7, kRange, 3, kNow + TBallotWork::LifetimeSeconds, TWorkCheck::Expired},
      {challenge, solution, 7, kRange, 4, kNow, TWorkCheck::TooEasy},  // the price rose
      {challenge, otherNonce, 7, kRange, 3, kNow, TWorkCheck::Unsolved},
      {challenge, "", 7, kRange, 3, kNow, TWorkCheck::Malformed},
      {challenge, solution + ",1", 7, kRange, 3, kNow, TWorkCheck::Malformed},
      {challenge, solution.substr(0, solution.rfind(',')), 7, kRange, 3, kNow,
       TWorkCheck::Malformed},
      {"", solution, 7, kRange, 3, kNow, TWorkCheck::Malformed},
      {"7.3.1.x.y", solution, 7, kRange, 3, kNow, TWorkCheck::Malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(work.Check(c.Challenge, c.Solution, c.Poll, c.Range, c.Level, c.Now), c.Verdict)
        << c.Challenge << " " << c.Solution << " " << c.Poll << " " << c.Range << " " << c.Level;
}

TEST(BallotWorkTest, ASolutionIsSixteenDistinctAscendingNoncesThatMeetTheThreshold) {
  const TBallotWork work("a key of any length");
  const std::string challenge = work.Issue(7, 2, kRange, kNow);
  const std::string solution = TBallotWork::Solve(challenge);
  std::vector<std::string> nonces;
  for (size_t start = 0, at; start <= solution.size(); start = at + 1) {
    at = solution.find(',', start);
    if (at == std::string::npos) at = solution.size();
    nonces.push_back(solution.substr(start, at - start));
  }
  ASSERT_EQ(nonces.size(), size_t{TBallotWork::Solutions});
  const uint32_t threshold = TBallotWork::Threshold(2);
  for (const std::string& n : nonces)
    EXPECT_TRUE(TBallotWork::Meets(challenge, static_cast<uint32_t>(std::stoul(n)), threshold));
  // The same nonce twice, or out of order, is no solution.
  std::string twice = nonces[0];
  for (int i = 1; i < TBallotWork::Solutions; ++i) twice += "," + nonces[i == 1 ? 0 : i];
  EXPECT_EQ(work.Check(challenge, twice, 7, kRange, 2, kNow), TWorkCheck::Malformed);
  std::string swapped = nonces[1] + "," + nonces[0];
  for (int i = 2; i < TBallotWork::Solutions; ++i) swapped += "," + nonces[i];
  EXPECT_EQ(work.Check(challenge, swapped, 7, kRange, 2, kNow), TWorkCheck::Malformed);
}

TEST(BallotWorkTest, TheThresholdGivesALevelsThousandsOfHashesOnAverage) {
  // 16 nonces at level L need L * 1000 attempts on average.
  EXPECT_EQ(TBallotWork::Threshold(1000), uint32_t((uint64_t{1} << 32) * 16 / 1000000));
  EXPECT_EQ(TBallotWork::Threshold(0), UINT32_MAX);
  const TBallotWork work("k");
  uint64_t tried = 0;
  const uint32_t threshold = TBallotWork::Threshold(8);
  for (int round = 0; round < 20; ++round) {
    const std::string challenge = work.Issue(1, 8, kRange, kNow + round);
    for (int found = 0; found < TBallotWork::Solutions; ++tried)
      found += TBallotWork::Meets(challenge, static_cast<uint32_t>(tried), threshold);
  }
  // 20 rounds of 8,000 expected attempts: within a wide margin of 160,000.
  EXPECT_GT(tried, 120000u);
  EXPECT_LT(tried, 200000u);
}

}  // namespace
}  // namespace quorin
