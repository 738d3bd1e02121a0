// quorind's commands on a poll's ballot log, run without starting anything
// (a server may use the folder meanwhile):
//   --verify-log POLL   recomputes the poll's tree from the database, checks
//                       every stored head and the server's witness file
//                       (LogWitness.h) against it, and the vote rows against
//                       the entries (LogAudit.h); prints each finding, then a
//                       summary. 0: the log checks; 1: findings, or it could
//                       not be read.
//   --export-log POLL FILE  writes the log for outside checkers
//                       (StoredLog.h), readable by its owner alone.
// Findings and errors are English, as the outside verifier's are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

namespace quorin {

int VerifyBallotLog(const std::filesystem::path& home,
                    const std::optional<std::filesystem::path>& passphraseFile, int32_t pollId,
                    std::ostream& out, std::ostream& err);
int ExportBallotLog(const std::filesystem::path& home,
                    const std::optional<std::filesystem::path>& passphraseFile, int32_t pollId,
                    const std::filesystem::path& file, std::ostream& err);

}  // namespace quorin
