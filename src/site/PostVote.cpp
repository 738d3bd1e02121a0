// TWebService, continued: handing one ballot to the vote writer, and the
// work gate's and the guest-vote guard's checks before it.
#include "BallotMetrics.h"
#include "WebService.h"
#include "http/Session.h"

namespace quorin {

std::string TWebService::PostVote(int32_t userId, const TRequestParams& params, TGuestBallot* guest,
                                  std::string* receipt) {
  if (params.Empty()) return {};
  // The writer checks that the poll exists and is online, in the ballot's
  // own transaction.
  const int32_t pollId = params.Integer("PollID");
  auto reply = [receipt](TBallotResult result) {
    if (receipt) *receipt = result.Receipt;
    TBallotMetrics::Get().Count(result);
    return result.Reply;
  };
  if (userId != 0) return reply(writer_->Record(MakeBallot(userId, params, pollId)));
  const std::string address = params.Value("IP").value_or("");
  TWorkChallenge paid;
  if (!work_.Paid(pollId, address, params, paid)) {
    TBallotMetrics::Get().Work.Add();
    return WorkReply;
  }
  TBallot ballot = MakeBallot(0, params, pollId);
  ballot.Question.WorkSalt = work_.DatabaseSalt(paid);
  ballot.WorkExpires = paid.Expires;
  const int interval = GuestVoteInterval();
  const TBallotResult result = interval <= 0 || !guest
                                   ? writer_->Record(std::move(ballot))
                                   : PostGuestVote(std::move(ballot), interval, *guest);
  if (!result.Delta.Added.empty())
    work_.Accepted(pollId, address);
  else
    work_.NotRecorded(paid);
  return reply(result);
}

TBallotResult TWebService::PostGuestVote(TBallot ballot, int interval, TGuestBallot& guest) {
  const int32_t pollId = ballot.Question.PollID;
  const double now = NowJulian();
  const std::string cookie = TVoteClaim::CookieName(pollId);
  if (const auto claimed = Claims().Time(pollId, CookieValue(guest.Cookies, cookie)))
    if (const int left = TGuestVoteGuard::MinutesLeft(*claimed, interval, now))
      return {GuestRefusal(left), {}, {}};
  std::vector<std::string> keys;
  if (GuestVoteByAddress()) keys.push_back("a:" + guest.Address);
  if (!keys.empty())
    if (const int left = guestGuard_.Claim(pollId, keys, interval, now))
      return {GuestRefusal(left), {}, {}};
  ballot.Question.GuestKeys = keys;  // their saved claims decide, in the ballot's transaction
  ballot.Interval = interval;
  ballot.Now = now;
  TBallotResult result = writer_->Record(std::move(ballot));
  const bool recorded = !result.Delta.Added.empty();  // with the address's claim
  if (result.Reply.empty() || !recorded) {
    if (!keys.empty()) guestGuard_.Release(pollId, keys, now);  // nothing was recorded
    return result;
  }
  guest.SetCookie =
      cookie + "=" + Claims().Value(pollId, now) + "; Max-Age=" + std::to_string(interval * 60);
  return result;
}

}  // namespace quorin
