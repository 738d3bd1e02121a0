// TWebService, continued: recording one ballot.
#include <algorithm>
#include <set>

#include "WebService.h"
#include "core/DateTime.h"
#include "core/Log.h"
#include "core/Text.h"
#include "http/Session.h"

namespace quorin {

namespace {

std::string Refusal(int minutesLeft) {
  return "您已投票，请在" + FormatWait(minutesLeft) + "后再投。";
}

enum class TRepeat { FirstVote, Replace, Refused };

// Fills the voter's name, sex and photo.
void LoadVoter(TDBQuorin& db, int32_t userId, TUser& user) {
  user.UserID = userId;
  if (userId <= 0) {
    user.UserName = "匿名";
    user.Photo = "0";
    return;
  }
  db.ReadVoter(userId, user);
}

TRepeat RepeatCheck(TDBQuorin& db, int32_t pollId, int32_t userId) {
  if (userId == 0) return TRepeat::FirstVote;
  const int64_t previous = db.FirstVoteOf(pollId, userId);
  const int64_t repost = db.PollCanRepost(pollId);
  if (previous <= 0) return TRepeat::FirstVote;
  return repost > 0 ? TRepeat::Replace : TRepeat::Refused;
}

// "<font color=green>您已投票：" + the names of the voter's earlier choice.
std::string RefusalReply(TDBQuorin& db, int32_t pollId, int32_t userId) {
  std::string names;
  if (pollId > 0 && userId > 0)
    for (const std::string& name : db.VotedTargetNames(pollId, userId)) names += " " + name;
  return "<font color=green>您已投票：" + Trim(names) + "</font>";
}

// A ballot counts only when it holds between 1 and the poll's AllowVotes
// choices (at least 1), each a different target of this poll; otherwise it
// raises, and nothing of the ballot is stored.
void CheckChoices(TDBQuorin& db, int32_t pollId, const std::vector<TUserTarget>& choices) {
  const std::string poll = "poll " + std::to_string(pollId);
  const int64_t allowed = std::max<int64_t>(1, db.PollAllowVotes(pollId));
  if (choices.empty()) throw std::runtime_error("A ballot for " + poll + " holds no choice");
  if (static_cast<int64_t>(choices.size()) > allowed)
    throw std::runtime_error("A ballot for " + poll + " holds " + std::to_string(choices.size()) +
                             " choices; it allows " + std::to_string(allowed));
  std::set<int32_t> seen;
  for (const TUserTarget& t : choices) {
    const std::string target = "target " + std::to_string(t.TargetID);
    if (!seen.insert(t.TargetID).second)
      throw std::runtime_error("A ballot for " + poll + " chooses " + target + " twice");
    if (!db.IsPollTarget(pollId, t.TargetID))
      throw std::runtime_error("A ballot for " + poll + " chooses " + target +
                               ", which is not a target of the poll");
  }
}

// Steps of one ballot inside the writer's transaction (raising on error).
TBallotResult RecordBallot(TDBQuorin& db, int32_t userId, const TRequestParams& params,
                           int32_t pollId) {
  TBallotResult result;
  result.Delta.PollId = pollId;
  TUser user;
  LoadVoter(db, userId, user);
  const TRepeat repeat = RepeatCheck(db, pollId, userId);
  if (repeat == TRepeat::Refused) {
    result.Reply = RefusalReply(db, pollId, userId);
    return result;
  }
  const std::string choice = "PollID-" + std::to_string(pollId);
  for (const auto& p : params.Items()) {
    if (!EqualsNoCase(p.Name, choice)) continue;
    auto t = ParseInteger(Trim(p.Value));
    if (!t || *t < INT32_MIN || *t > INT32_MAX)
      throw std::runtime_error("'" + LogValue(p.Value) + "' is not a valid integer value");
    user.Targets.push_back({static_cast<int32_t>(*t), {}});
  }
  CheckChoices(db, pollId, user.Targets);
  for (const TUserTarget& t : user.Targets) user.VotedNames += db.TargetName(t.TargetID);
  user.VotedNames = Trim(user.VotedNames);
  if (repeat == TRepeat::Replace) {
    db.DeleteVotesOf(pollId, userId);
    result.Delta.Replaced = true;
  }
  const std::string ip = params.Value("IP").value_or("");
  for (const TUserTarget& t : user.Targets) {
    db.InsertVote(pollId, t.TargetID, userId, ip);
    result.Delta.Added.push_back(t.TargetID);
  }
  result.Reply = "您的投票：" + user.VotedNames;
  return result;
}

}  // namespace

std::string TWebService::PostVote(int32_t userId, const TRequestParams& params,
                                  TGuestBallot* guest) {
  if (params.Empty()) return {};
  // The poll must exist and be online (its row alone; the targets are not needed).
  // The ballot itself is written by the writer thread, under the lock.
  const int32_t pollId = params.Integer("PollID");
  const TPollState poll = votes_.ReadPollState(pollId);
  if (poll.ReadFailed) return TryAgainReply;
  if (!poll.Found || poll.Active == 0) return {};
  const int interval = GuestVoteInterval();
  if (userId != 0 || interval <= 0 || !guest)
    return writer_->Record(
        [this, userId, &params, pollId] { return RecordBallot(votes_, userId, params, pollId); });
  return PostGuestVote(params, pollId, interval, *guest);
}

std::string TWebService::PostGuestVote(const TRequestParams& params, int32_t pollId, int interval,
                                       TGuestBallot& guest) {
  const double now = NowJulian();
  const std::string cookie = TVoteClaim::CookieName(pollId);
  if (const auto claimed = Claims().Time(pollId, CookieValue(guest.Cookies, cookie)))
    if (const int left = TGuestVoteGuard::MinutesLeft(*claimed, interval, now))
      return Refusal(left);
  std::vector<std::string> keys;
  if (GuestVoteByAddress()) keys.push_back("a:" + guest.Address);
  if (!keys.empty())
    if (const int left = guestGuard_.Claim(pollId, keys, interval, now)) return Refusal(left);
  bool recorded = false;  // with the address's claim, in the ballot's transaction
  std::string reply = writer_->Record([&] {
    // The saved claims decide, in the ballot's own transaction: another
    // server sharing the database may have taken the address's claim.
    for (const std::string& key : keys)
      if (const double claimed = votes_.GuestVoteTime(pollId, key))
        if (const int left = TGuestVoteGuard::MinutesLeft(claimed, interval, now))
          return TBallotResult{Refusal(left), {}};
    TBallotResult result = RecordBallot(votes_, 0, params, pollId);
    if (!result.Delta.Added.empty()) {
      for (const std::string& key : keys) votes_.WriteGuestVote({pollId, key, now});
      recorded = true;
    }
    return result;
  });
  if (reply.empty() || !recorded) {
    if (!keys.empty()) guestGuard_.Release(pollId, keys, now);  // nothing was recorded
    return reply;
  }
  guest.SetCookie =
      cookie + "=" + Claims().Value(pollId, now) + "; Max-Age=" + std::to_string(interval * 60);
  return reply;
}

}  // namespace quorin
