// What a poll's ballot log adds up to, entry by entry, without keeping its
// rows: a ballot counts its targets and takes away the rows it names as
// replaced, a void moves rows from counted to voided, a restore back, a
// removal takes counted rows away, a start gives the counts from before the
// log. The heads state these counts (BallotLedger.h) and the checks replay
// them (LogAudit.h). Entries are data/BallotLog.h's. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/Json.h"

namespace quorin {

class TLogTally {
 public:
  // Applies one entry (parsed); false when it is of no kind a log holds, or
  // its lists do not pair up (then nothing is applied).
  bool Apply(const TJsonObject& entry);
  bool Apply(std::string_view entry);

  // The vote rows counted or voided, as a head's "ballots".
  int64_t Ballots() const;
  int64_t Voided() const { return voided_; }
  int64_t Counted() const { return Ballots() - voided_; }
  // The counted rows per target, ascending, without zeros: "5:120,6:80".
  std::string CountsText() const { return CountsText(counted_); }
  static std::string CountsText(const std::map<int32_t, int64_t>& counted);
  const std::map<int32_t, int64_t>& PerTarget() const { return counted_; }

 private:
  std::map<int32_t, int64_t> counted_;
  int64_t voided_ = 0;
};

}  // namespace quorin
