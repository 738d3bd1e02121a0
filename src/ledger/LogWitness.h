// The server's own copy of every head it signs, outside the database: one
// head a line (LogJson.h) in a file beside the key, readable by its owner
// alone. A database put back from a backup loses the heads signed since; the
// witness keeps them, so the log's check (LogAudit.h) sees the log went back.
// An observer's kept heads have the same form.
//
// Append and Read may run on any threads; each line is written with one
// write(2) on a file opened for appending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "data/BallotLog.h"

namespace quorin {

class TLogWitness {
 public:
  explicit TLogWitness(std::filesystem::path file) : file_(std::move(file)) {}

  // False (logged) when the line cannot be written.
  bool Append(const TLogHeadRow& head) const noexcept;
  const std::filesystem::path& File() const { return file_; }

  // The heads of `pollId` in a file of such lines (none when there is no
  // file), in the file's order; lines that are not heads are skipped.
  static std::vector<TLogHeadRow> Read(const std::filesystem::path& file, int32_t pollId);

 private:
  std::filesystem::path file_;
};

}  // namespace quorin
