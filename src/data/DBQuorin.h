// TDBQuorin: the vote database "Database/Quorin.db" (polls, targets, users,
// votes, attachments). This part holds its schema and seed rows; the poll
// reader lives with the poll records.
#pragma once

#include <array>

#include "QuorinClass.h"
#include "SqliteDatabase.h"
#include "VoteCounts.h"

namespace quorin {

class TDBQuorin : public TSqliteDataBase {
 public:
  // The lock name of the vote database; its lock serialises every
  // transaction on it.
  static constexpr const char* LockName = "MutexQuorin";

  using TSqliteDataBase::TSqliteDataBase;

  // The 20 statements that drop and create the tables and triggers, in order.
  static const std::array<const char*, 20> SchemaStatements;
  static const char* const VersionSeed;
  static const char* const GuestSeed;

  // Writes the schema (one transaction) and the two seed rows (one each).
  // Existing tables are dropped. Failures are logged, not reported.
  void CreateSchema() noexcept;

  // Loads poll `id` into `poll` (an empty record): the poll row, its total,
  // its targets in the order of the sort type with their counts, and the
  // display order (VoteOrder; by votes for stByVotes, else query order).
  // A missing poll leaves PollID 0 and the rest as passed. Failed queries
  // are logged and read as no rows or 0. Never raises.
  void ReadPoll(int32_t id, uint8_t sortType, TPoll& poll) noexcept;

  // Creates the indexes the web pages' queries need when they are missing
  // (votes by poll and target; links by poll; online polls by date). Each
  // index costs every vote a page write, so there are no more than these. Readers of the file see
  // the same tables and rows. Failures are logged.
  void EnsureIndexes() noexcept;

  // The cached vote counts ReadPoll uses; the vote submission keeps them.
  TVoteCounts& VoteCounts() { return counts_; }

 private:
  TVoteCounts counts_;
};

}  // namespace quorin
