// TWebService, continued: handing one ballot to the vote writer, and the
// guest-vote guard's checks before it.
#include "WebService.h"
#include "http/Session.h"

namespace quorin {

std::string TWebService::PostVote(int32_t userId, const TRequestParams& params,
                                  TGuestBallot* guest) {
  if (params.Empty()) return {};
  // The writer checks that the poll exists and is online, in the ballot's
  // own transaction.
  const int32_t pollId = params.Integer("PollID");
  const int interval = GuestVoteInterval();
  if (userId != 0 || interval <= 0 || !guest)
    return writer_->Record(MakeBallot(userId, params, pollId)).Reply;
  return PostGuestVote(params, pollId, interval, *guest);
}

std::string TWebService::PostGuestVote(const TRequestParams& params, int32_t pollId, int interval,
                                       TGuestBallot& guest) {
  const double now = NowJulian();
  const std::string cookie = TVoteClaim::CookieName(pollId);
  if (const auto claimed = Claims().Time(pollId, CookieValue(guest.Cookies, cookie)))
    if (const int left = TGuestVoteGuard::MinutesLeft(*claimed, interval, now))
      return GuestRefusal(left);
  std::vector<std::string> keys;
  if (GuestVoteByAddress()) keys.push_back("a:" + guest.Address);
  if (!keys.empty())
    if (const int left = guestGuard_.Claim(pollId, keys, interval, now)) return GuestRefusal(left);
  TBallot ballot = MakeBallot(0, params, pollId);
  ballot.Question.GuestKeys = keys;  // their saved claims decide, in the ballot's transaction
  ballot.Interval = interval;
  ballot.Now = now;
  const TBallotResult result = writer_->Record(std::move(ballot));
  const std::string& reply = result.Reply;
  const bool recorded = !result.Delta.Added.empty();  // with the address's claim
  if (reply.empty() || !recorded) {
    if (!keys.empty()) guestGuard_.Release(pollId, keys, now);  // nothing was recorded
    return reply;
  }
  guest.SetCookie =
      cookie + "=" + Claims().Value(pollId, now) + "; Max-Age=" + std::to_string(interval * 60);
  return reply;
}

}  // namespace quorin
