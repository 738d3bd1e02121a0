// The work challenges this server has seen paid, kept in memory where one
// server alone uses the vote database (the keyed file, held by its lock):
// a ballot then writes nothing for its challenge, which on the file cost a
// tenth of the site's ballots a second. Where servers share the database
// (PostgreSQL) the spent set is its table instead (TDBQuorin::SpendWork).
//
// A restart must not let a challenge pay again, so only challenges issued
// by this run count: their salt begins with RunHead(), a random head made
// as the set is, and the work gate refuses any other. A challenge is kept
// until it expires, in a bucket of its minute of expiry, so forgetting is
// dropping whole buckets.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "BallotWork.h"

namespace quorin {

class TSpentWork {
 public:
  static constexpr size_t HeadDigits = 8;

  TSpentWork();

  // The head (HeadDigits lowercase hex digits) of this run's salts.
  const std::string& RunHead() const { return head_; }
  // Whether `paid` was issued by this run.
  bool OfThisRun(const TWorkChallenge& paid) const;
  // Marks `paid` spent; false when it was already. Forgets the challenges
  // that expired before `nowSeconds`.
  bool Claim(const TWorkChallenge& paid, int64_t nowSeconds);
  // Unmarks `paid` (its ballot was not recorded after all).
  void Release(const TWorkChallenge& paid);
  size_t Size() const;

 private:
  const std::string head_;
  mutable std::mutex mutex_;
  std::map<int64_t, std::unordered_set<std::string>> byMinute_;  // minute of expiry -> salts
};

}  // namespace quorin
