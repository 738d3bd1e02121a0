/*
 * Turns a posted form into a ballot and decides, from facts the caller has already read, whether
 * it counts. MakeBallot collects the fields and only notes a bad choice; DecideBallot then runs
 * its checks in a fixed order. `write` is filled after the last check, so a refusal, returned or
 * thrown, leaves it as the caller passed it.
 */
#include "BallotRules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "GuestVoteGuard.h"
#include "core/DateTime.h"
#include "core/Log.h"
#include "core/Text.h"

namespace quorin {

namespace {

// A ballot counts only when it holds between 1 and the poll's AllowVotes
// choices (at least 1), each a different target of this poll; otherwise it
// raises, and nothing of the ballot is stored.
void CheckChoices(const TBallotQuestion& ballot, const TBallotFacts& facts) {
  const std::string poll = "poll " + std::to_string(ballot.PollID);
  const int64_t allowed = std::max<int64_t>(1, facts.AllowVotes);
  const auto& choices = ballot.Targets;
  if (choices.empty()) throw std::runtime_error("A ballot for " + poll + " holds no choice");
  if (static_cast<int64_t>(choices.size()) > allowed)
    throw std::runtime_error("A ballot for " + poll + " holds " + std::to_string(choices.size()) +
                             " choices; it allows " + std::to_string(allowed));
  std::set<int32_t> seen;
  for (size_t i = 0; i < choices.size(); ++i) {
    const std::string target = "target " + std::to_string(choices[i]);
    if (!seen.insert(choices[i]).second)
      throw std::runtime_error("A ballot for " + poll + " chooses " + target + " twice");
    // InPoll runs parallel to Targets: entry i answers for choice i, so it must be at least as
    // long.
    if (!facts.InPoll[i])
      throw std::runtime_error("A ballot for " + poll + " chooses " + target +
                               ", which is not a target of the poll");
  }
}

}  // namespace

TBallot MakeBallot(int32_t userId, const TRequestParams& params, int32_t pollId) {
  TBallot ballot;
  ballot.Question.PollID = pollId;
  ballot.Question.UserID = userId;
  ballot.IP = params.Value("IP").value_or("");
  ballot.Agent = params.Integer("Agent");
  // -1 marks a ballot without the field, keeping it apart from a posted 0.
  ballot.Shown = params.Value("Shown") ? params.Integer("Shown") : -1;
  const std::string choice = "PollID-" + std::to_string(pollId);
  for (const auto& p : params.Items()) {
    if (!EqualsNoCase(p.Name, choice)) continue;
    auto t = ParseInteger(Trim(p.Value));
    // The range is checked before the cast below: 4294967297 would otherwise narrow to 1 and vote
    // for target 1.
    if (!t || *t < INT32_MIN || *t > INT32_MAX) {
      // Kept rather than thrown, so that DecideBallot can first give the replies for an offline
      // poll, spent work, a waiting guest or a repeat vote.
      ballot.ChoiceError.append("'")
          .append(LogValue(p.Value))
          .append("' is not a valid integer value");
      break;
    }
    ballot.Question.Targets.push_back(static_cast<int32_t>(*t));
  }
  return ballot;
}

int32_t AgentHash(std::string_view userAgent) {
  if (userAgent.empty()) return 0;
  uint32_t hash = 2166136261u;
  // The bytes must be unsigned: a negative char would be sign-extended and change the upper bits
  // of the hash.
  for (const unsigned char c : userAgent) hash = (hash ^ c) * 16777619u;
  // Clearing the top bit keeps the result positive; setting the lowest reserves 0 for an empty
  // agent, so hashes 6 and 7 both give 7.
  return static_cast<int32_t>(hash & 0x7fffffff) | 1;  // never 0
}

namespace {
// Shared by the maker and the recogniser of the reply, since TBallotMetrics::Count tells guest
// refusals by this prefix alone.
constexpr std::string_view kGuestRefusal = "您已投票，请在";
}

std::string GuestRefusal(int minutesLeft) {
  return std::string(kGuestRefusal) + FormatWait(minutesLeft) + "后再投。";
}

bool IsGuestRefusal(std::string_view reply) {
  return reply.substr(0, kGuestRefusal.size()) == kGuestRefusal;
}

TBallotResult DecideBallot(const TBallot& ballot, const TBallotFacts& facts,
                           std::optional<TBallotWrite>& write) {
  const TBallotQuestion& q = ballot.Question;
  TBallotResult result;
  if (!facts.PollOnline) return result;  // gone or taken off line meanwhile: the empty reply
  result.Delta.PollId = q.PollID;
  if (facts.WorkSpent) return {WorkReply, {}, {}};
  // A guest key's saved claim decides: another server may have taken it.
  for (const double claimed : facts.GuestVoteTimes)
    if (claimed != 0)
      if (const int left = TGuestVoteGuard::MinutesLeft(claimed, ballot.Interval, ballot.Now))
        return {GuestRefusal(left), {}, {}};
  // Guests all have user ID 0, so an earlier vote under that ID says nothing about this one.
  const bool repeat = q.UserID != 0 && facts.VotedBefore;
  if (repeat && facts.CanRepost <= 0) {
    std::string names;
    for (const std::string& name : facts.VotedNames) names += " " + name;
    result.Reply = "<font color=green>您已投票：" + Trim(names) + "</font>";
    return result;
  }
  if (!ballot.ChoiceError.empty()) throw std::runtime_error(ballot.ChoiceError);
  CheckChoices(q, facts);
  std::string voted;
  for (const std::string& name : facts.TargetNames) voted += name;
  // Filled by position: the values must stay in the order of TBallotWrite's fields.
  write = TBallotWrite{q.PollID,     q.UserID,   repeat,     q.Targets,          ballot.IP,
                       q.GuestKeys,  ballot.Now, q.WorkSalt, ballot.WorkExpires, ballot.Agent,
                       ballot.Shown, 0,          {}};  // the log's part: the writer's
  if (repeat) write->ReplacedRows = facts.VotedRows;
  // A non-empty Added is what marks the ballot as accepted for TBallotMetrics::Count.
  result.Delta.Added = q.Targets;
  result.Delta.Replaced = repeat;
  result.Reply = "您的投票：" + Trim(voted);
  return result;
}

}  // namespace quorin
