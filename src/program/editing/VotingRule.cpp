/*
 * Builds one sentence from two parts: who may vote and how often, then how many choices a ballot
 * holds. The guest settings are looked at only when PollTypeID is not 1.
 */
#include "VotingRule.h"

#include "core/DateTime.h"

namespace quorin {

std::string VotingRuleText(const TVotingRuleInput& rule) {
  std::string text;
  if (rule.PollTypeID == 1) {
    text = rule.CanRepost ? "实名投票：须登录后投票，可以改投，以最后一次为准"
                          : "实名投票：须登录后投票，每人只能投一次";
  } else if (rule.GuestVoteInterval <= 0) {
    text = "匿名投票：不限次数，同一浏览器可以反复投票（参数中的匿名投票间隔为 0）";
  } else {
    const std::string who = rule.GuestVoteByAddress ? "每个浏览器、每个IP地址" : "每个浏览器";
    // 1440 minutes are 24 hours and read as "每天"; other intervals are worded by FormatWait.
    const std::string every =
        rule.GuestVoteInterval == 1440 ? "每天" : "每" + FormatWait(rule.GuestVoteInterval);
    text = "匿名投票：" + who + every + "可投一次";
  }
  text += rule.AllowVotes <= 1 ? "，每次选 1 项。"
                               : "，每次最多选 " + std::to_string(rule.AllowVotes) + " 项。";
  return text;
}

}  // namespace quorin
