// Generated content for a vote database: demo polls, so a first run shows a
// working ballot (with the shipped pictures under Web/Attachment/Demo), and
// the polls and votes the benchmarks load.
#pragma once

#include "DBQuorin.h"

namespace quorin {

// Adds the demo polls in one transaction: an online one with four targets
// and their photos, and an offline draft with three. False (logged) on
// failure.
bool CreateDemoPoll(TDBQuorin& db) noexcept;

// Adds, in one transaction, `polls` online polls numbered from 1 (poll p
// dated p days ago, up to 3 choices), each with `targets` targets numbered
// p*1000+1 onwards, and `votes` anonymous votes spread over poll 1's targets
// (`votes2` over poll 2's), one second apart going back from now. False
// (logged) on failure.
bool CreateBenchmarkPolls(TDBQuorin& db, int polls, int targets, long votes,
                          long votes2 = 0) noexcept;

}  // namespace quorin
