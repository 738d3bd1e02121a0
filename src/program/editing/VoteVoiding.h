// Voiding ballots on the record, and restoring them (VoidedVotes.h keeps
// the rows): the rule an administrator gives picks a poll's vote rows, by
// their numbers, their addresses, a time window or their targets (rules
// given together must all hold). Shared by the front ends; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin {

struct TVoidRule {
  std::vector<int64_t> Ballots;    // JoinUserIDs
  std::string Addresses;           // addresses and CIDR ranges, comma-separated
  std::optional<double> From, To;  // Julian day numbers, local time, both ends in
  std::vector<int32_t> Targets;
  bool Empty() const;
  // The rule as the audit log and the void's record keep it:
  // "ballots=3,5 addresses=198.51.100.0/24 from=… to=… targets=2".
  std::string Text() const;
};

struct TVoidOutcome {
  int64_t Count = -1;   // vote rows moved; -1: refused or failed (Error says why)
  bool Failed = false;  // the database failed (else the request was refused)
  std::string Error;
};

// Voids (restore: restores) the poll's vote rows the rule picks. Refuses an
// empty rule, an address list that is not one, an empty reason.
TVoidOutcome VoidBallots(TDBQuorin& votes, int32_t pollId, const TVoidRule& rule, bool restore,
                         const std::string& adminName, const std::string& reason);

}  // namespace quorin
