// The rule a poll's voters meet, in words, as both poll editors show it:
// who may vote, how often, and how many choices a ballot holds. It follows
// the poll's settings and the site's guest-vote guard (Config.ini's
// GuestVoteInterval and GuestVoteByAddress). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

struct TVotingRuleInput {
  int64_t PollTypeID = 0;  // 0 anonymous, 1 logged-in voters only
  bool CanRepost = false;
  int64_t AllowVotes = 1;
  int GuestVoteInterval = 0;  // minutes; 0: no limit
  bool GuestVoteByAddress = false;
};

// For example "匿名投票：每个浏览器每天可投一次，每次最多选 2 项。"
std::string VotingRuleText(const TVotingRuleInput& rule);

}  // namespace quorin
