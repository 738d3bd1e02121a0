// Ballots as metrics (core/Metrics.h): quorin_ballots_total, by outcome
// ("accepted", "refused" with its reason), counted where the site decides,
// and the vote rows voided and restored (counted by the program's voiding).
// Any thread.
#pragma once

#include "BallotRules.h"
#include "VoteWriter.h"
#include "core/Metrics.h"

namespace quorin {

struct TBallotMetrics {
  TCounter& Accepted = Refused("", "accepted");
  TCounter& Closed = Refused("closed");            // not online, or past its closing time
  TCounter& Work = Refused("work");                // the work price not paid
  TCounter& Interval = Refused("interval");        // a guest's too soon again
  TCounter& Rules = Refused("rules");              // refused by the poll's rules
  TCounter& Unavailable = Refused("unavailable");  // the database did not answer
  TCounter& Voided = Refused("", "voided");        // vote rows voided by an administrator
  TCounter& Restored = Refused("", "restored");    // and restored

  // A ballot the writer (or the guest-vote guard) answered.
  void Count(const TBallotResult& result) {
    (!result.Delta.Added.empty()     ? Accepted
     : result.Reply == TryAgainReply ? Unavailable
     : result.Reply == WorkReply     ? Work
     : IsGuestRefusal(result.Reply)  ? Interval
                                     : Rules)
        .Add();
  }

  static TBallotMetrics& Get() {
    static TBallotMetrics metrics;
    return metrics;
  }

 private:
  static TCounter& Refused(const char* reason, const char* outcome = "refused") {
    TMetricLabels labels = {{"outcome", outcome}};
    if (*reason) labels.emplace_back("reason", reason);
    return ProgramMetrics().Counter(
        "quorin_ballots_total",
        "Ballots by outcome: accepted, refused (by reason), voided, restored.", std::move(labels));
  }
};

}  // namespace quorin
