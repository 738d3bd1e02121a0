// A poll's result as CSV, for spreadsheet programs: UTF-8 with a byte-order
// mark, RFC 4180 (CR LF line ends; a field holding a comma, a double quote
// or a line break is quoted, its quotes doubled; names are never written as
// formulas, see CsvField).
//
// The file: the header "名次,名称,票数,比例" and one line per target in the
// order of the statistics page (most votes first); with the votes, then an
// empty line, the header "投票对象,投票人,IP地址,投票时间" and one line per
// vote (per target, newest first), addresses masked as on the statistics
// page. Reads only; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace quorin {

class TDBQuorin;

// votes / total as a percentage with at most two decimals ("33.33%",
// "50%"); "" when total is not positive.
std::string SharePercent(int64_t votes, int64_t total);

// One CSV field as written (quoted when it must be). A text that a
// spreadsheet would take for a formula (it starts with "=", "+", "-", "@",
// a TAB or a CR) gets a "'" in front, which spreadsheets show as text.
std::string CsvField(const std::string& text);

// Writes `bytes` as the whole of `file`, readable and writable by its owner
// alone (also when the file was there with a wider mode). False when it
// cannot be written whole.
bool WriteOwnerOnlyFile(const std::filesystem::path& file, const std::string& bytes);

// Writes the result of poll `pollId`; false with `error` set when there is
// no such poll.
bool WritePollResultCsv(TDBQuorin& db, int32_t pollId, bool withVotes, std::ostream& out,
                        std::string& error);

// The command-line export: opens the vote database of the program folder
// `home` on its own (no folder lock, no log: a running server may be using
// it) with the pass phrase of the deployment, and writes the result with
// the votes to `file`, or to standard output when none. 0 on success, 1
// with the reason on standard error.
int ExportPollResult(const std::filesystem::path& home,
                     const std::optional<std::filesystem::path>& passphraseFile, int32_t pollId,
                     const std::filesystem::path& file);

}  // namespace quorin
