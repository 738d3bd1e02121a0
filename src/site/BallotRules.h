// The rules of one ballot, applied by the vote writer (VoteWriter.h) to
// what the vote database held for it (TDBQuorin::ReadBallotFacts): a repeat
// vote, the poll's number of choices, its targets, a guest key's interval.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/DBQuorin.h"
#include "http/RequestParams.h"

namespace quorin {

// The reply to a ballot (or a registration) without the work it owes
// (WorkGate.h), or whose work challenge paid for another already: nothing
// was recorded.
inline constexpr const char* WorkReply = "808";

// What one ballot wrote, for the reply and for the vote count cache.
struct TBallotResult {
  std::string Reply;
  TVoteDelta Delta;     // Added is empty unless the ballot counted
  std::string Receipt;  // its ballot log entry's receipt (VoteWriter.h); "" unless it counted
};

// One ballot as the vote writer records it.
struct TBallot {
  TBallotQuestion Question;
  std::string ChoiceError;  // a choice that is no number: the ballot must not count
  std::string IP;
  int Interval = 0;         // the guest interval in minutes (with guest keys)
  double Now = 0;           // when it was cast (Julian day number, local time)
  int64_t WorkExpires = 0;  // with Question.WorkSalt: the challenge's expiry (Unix seconds)
  int32_t Agent = 0;        // the fields "Agent" and "Shown" (TBallotWrite's)
  int32_t Shown = -1;
  // Its ballot log entry's nonce and voter commitment, made by the vote
  // writer on the caller's thread (TVoteWriter::Record).
  std::string LogNonce;
  std::string LogVoter;
};

// The User-Agent's hash as a ballot keeps it: 31 bits of FNV-1a, 0 for none.
int32_t AgentHash(std::string_view userAgent);

// The ballot the form's fields cast for the poll: the "PollID-<poll>"
// fields' targets, the "IP" field's address, the "Agent" and "Shown"
// fields' signals (set by the router, as "IP" is).
TBallot MakeBallot(int32_t userId, const TRequestParams& params, int32_t pollId);

// "您已投票，请在…后再投。": a guest's refusal with the time left.
std::string GuestRefusal(int minutesLeft);
// Whether a reply is such a refusal.
bool IsGuestRefusal(std::string_view reply);

// The ballot's reply and, when it counts, what to write (`write`). Raises
// std::runtime_error for a ballot that must not count (the writer logs the
// message, and the voter gets the empty reply).
TBallotResult DecideBallot(const TBallot& ballot, const TBallotFacts& facts,
                           std::optional<TBallotWrite>& write);

}  // namespace quorin
