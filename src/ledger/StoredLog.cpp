/*
 * Reads a poll's log from the database, either to audit it or to write it out as one JSON
 * document. Both go through ReadAllEntries, which hands over the entries in order and in batches,
 * so the whole log is not held in memory at once.
 */
#include "StoredLog.h"

#include "LogJson.h"
#include "core/Json.h"

namespace quorin {

namespace {

constexpr int64_t kEntriesPerRead = 5000;

// Feeds the log's entries to `take` in steps; false when a step fails or
// comes back short (a gap in Seq).
template <typename TTake>
bool ReadAllEntries(TDBQuorin& db, int32_t pollId, int64_t size, TTake take, std::string& error) {
  std::vector<std::string> entries;
  // Ranges are half open: a size of 12000 reads [1, 5001), [5001, 10001) and [10001, 12001). An
  // empty log reads nothing and succeeds.
  for (int64_t from = 1; from <= size; from += kEntriesPerRead) {
    const int64_t end = std::min(size + 1, from + kEntriesPerRead);
    if (!ReadLogEntries(db, pollId, from, end, entries)) {
      error = "the log's entries cannot be read";
      return false;
    }
    // The audit numbers entries by their position, so reading on past a gap would shift every
    // later number.
    if (static_cast<int64_t>(entries.size()) != end - from) {
      error = "the log has no entry " + std::to_string(FirstLogGap(db, pollId)) +
              " below its last, " + std::to_string(size) + " (an entry deleted?)";
      return false;
    }
    take(entries);
  }
  return true;
}

}  // namespace

// Null means that reading failed and error says why; an audit with findings is still returned, and
// the caller must look at them.
std::unique_ptr<TLogAudit> AuditStoredLog(TDBQuorin& db, int32_t pollId,
                                          const std::string& publicKey,
                                          const std::vector<TLogHeadRow>& kept,
                                          std::string& error) {
  std::vector<TLogHeadRow> heads;
  std::vector<TLoggedVote> rows;
  const int64_t size = LogSize(db, pollId);
  if (size < 0 || !ReadLogHeads(db, pollId, heads) || !ReadLoggedVotes(db, pollId, rows)) {
    error = "the ballot log cannot be read";
    return nullptr;
  }
  auto audit = std::make_unique<TLogAudit>(pollId, publicKey, std::move(heads), kept);
  if (!ReadAllEntries(
          db, pollId, size, [&](const std::vector<std::string>& e) { audit->Entries(e); }, error))
    return nullptr;
  audit->Finish();
  audit->Rows(rows);
  return audit;
}

bool ExportStoredLog(TDBQuorin& db, int32_t pollId, const std::string& publicKey, std::ostream& out,
                     std::string& error) {
  std::vector<TLogHeadRow> heads;
  const int64_t size = LogSize(db, pollId);
  if (size < 0 || !ReadLogHeads(db, pollId, heads)) {
    error = "the ballot log cannot be read";
    return false;
  }
  out << "{\"format\":\"quorin ballot log 1\",\"poll\":" << pollId
      << ",\"publicKey\":" << JsonQuote(publicKey) << ",\"entries\":[";
  bool first = true;
  if (!ReadAllEntries(
          db, pollId, size,
          [&](const std::vector<std::string>& entries) {
            for (const std::string& e : entries) {
              // Each entry is written as a quoted string, not as a nested object, so a reader gets
              // back the exact text that the leaf hashes cover.
              out << (first ? "\n" : ",\n") << JsonQuote(e);
              first = false;
            }
          },
          error))
    return false;
  out << "\n],\"heads\":[";
  for (size_t i = 0; i < heads.size(); ++i) out << (i ? ",\n" : "\n") << HeadJson(heads[i]);
  out << "\n]}\n";
  // A stream's failure state persists, so this one test covers the writes above.
  return static_cast<bool>(out);
}

}  // namespace quorin
