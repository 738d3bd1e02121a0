/*
 * Answers the requests for the ballot log with JSON, a status and a caching rule. LogAnswer splits
 * the path into poll and page name and hands over to one function per page, which checks its own
 * parameters before it asks the ledger or the database. Proofs, the latest head and promises come
 * from the ledger; pages of heads and entries are read from the database, the entries cut to the
 * size of the ledger's tree. Failures go through Error, so they share one shape and are not stored
 * by caches.
 */
#include "LogPages.h"

#include "core/Json.h"
#include "core/Text.h"
#include "data/BallotLog.h"
#include "ledger/LogJson.h"

namespace quorin {

namespace {

// Only for answers whose content is fixed by their address: a cache may serve them for a year
// without asking again.
constexpr const char* kForever = "public, max-age=31536000, immutable";
constexpr const char* kMoment = "public, max-age=1";

// Not to be stored, because a refusal can be temporary: a tree that lacks the leaves now may have
// them a moment later.
TLogAnswer Error(int status, const std::string& text) {
  return {status, "{\"error\":" + JsonQuote(text) + "}", "no-store"};
}

// A parameter that must be a whole number >= 0.
std::optional<int64_t> Count(const TRequestParams& params, std::string_view name) {
  // A missing, malformed or negative value gives nullopt. Zero is a valid value, so callers test
  // whether the optional holds something, not whether the number is nonzero.
  const auto text = params.Value(name);
  const auto n = text ? ParseInteger(*text) : std::nullopt;
  return n && *n >= 0 ? n : std::nullopt;
}

std::string ProofJson(const std::vector<THash>& proof) {
  std::string text = "[";
  for (size_t i = 0; i < proof.size(); ++i) text += (i ? ",\"" : "\"") + HashHex(proof[i]) + "\"";
  return text + "]";
}

TLogAnswer Head(const TBallotLedger& ledger, int32_t poll) {
  // Before its first head a poll's log is empty: said so, not as a fault
  // (a statistics page asks before the first ballot too).
  const auto head = ledger.LatestHead(poll);
  if (!head) return {200, "{\"poll\":" + std::to_string(poll) + ",\"size\":0}", kMoment};
  return {200, HeadJson(*head), kMoment};
}

TLogAnswer Heads(TDBQuorin& db, int32_t poll, const TRequestParams& params) {
  const auto start = Count(params, "start"), end = Count(params, "end");
  // Both numbers are known to be 0 or more when they are subtracted, so the difference cannot
  // overflow. An equal start and end is allowed and asks for an empty page.
  if (!start || !end || *end < *start || *end - *start > MaxLogPage)
    return Error(400, "start and end: 0 <= start <= end, at most 1000 apart");
  std::vector<TLogHeadRow> heads;
  int64_t total = 0;
  if (!ReadLogHeadPage(db, poll, *start, *end, heads, total))
    return Error(503, "the heads cannot be read");
  // The end given back is where the rows really stop: with 40 heads, start=0 and end=1000 answer
  // end 40 and total 40.
  std::string text = "{\"poll\":" + std::to_string(poll) + ",\"start\":" + std::to_string(*start) +
                     ",\"end\":" + std::to_string(*start + static_cast<int64_t>(heads.size())) +
                     ",\"total\":" + std::to_string(total) + ",\"heads\":[";
  for (size_t i = 0; i < heads.size(); ++i) text += (i ? "," : "") + HeadJson(heads[i]);
  // A range that lies wholly within the total is full and stays as it is. One that reaches past it
  // may gain heads, so it is kept for a second only.
  return {200, text + "]}", *end <= total ? kForever : kMoment};
}

TLogAnswer Proof(const TBallotLedger& ledger, int32_t poll, const TRequestParams& params) {
  const auto leaf = Count(params, "leaf"), size = Count(params, "size");
  // Leaves count from 0, so the last leaf of a tree of 8 is 7, and a size of 0 is refused with any
  // leaf.
  if (!leaf || !size || *leaf >= *size) return Error(400, "leaf and size: 0 <= leaf < size");
  std::vector<THash> proof;
  if (!ledger.Inclusion(poll, static_cast<uint64_t>(*leaf), static_cast<uint64_t>(*size), proof))
    return Error(404, "the tree of poll " + std::to_string(poll) + " has no " +
                          std::to_string(*size) + " leaves yet");
  // The proof is for a tree of a stated size, which later ballots do not alter, so it can be
  // cached for good.
  return {200,
          "{\"poll\":" + std::to_string(poll) + ",\"leaf\":" + std::to_string(*leaf) +
              ",\"size\":" + std::to_string(*size) + ",\"proof\":" + ProofJson(proof) + "}",
          kForever};
}

TLogAnswer Consistency(const TBallotLedger& ledger, int32_t poll, const TRequestParams& params) {
  const auto first = Count(params, "first"), second = Count(params, "second");
  // Equal sizes pass; a first size of 0 does not, as an empty tree gives nothing to compare.
  if (!first || !second || *first < 1 || *first > *second)
    return Error(400, "first and second: 1 <= first <= second");
  std::vector<THash> proof;
  if (!ledger.Consistency(poll, static_cast<uint64_t>(*first), static_cast<uint64_t>(*second),
                          proof))
    return Error(404, "the tree of poll " + std::to_string(poll) + " has no " +
                          std::to_string(*second) + " leaves yet");
  return {200,
          "{\"poll\":" + std::to_string(poll) + ",\"first\":" + std::to_string(*first) +
              ",\"second\":" + std::to_string(*second) + ",\"proof\":" + ProofJson(proof) + "}",
          kForever};
}

TLogAnswer Entries(const TBallotLedger& ledger, TDBQuorin& db, int32_t poll,
                   const TRequestParams& params) {
  const auto start = Count(params, "start"), end = Count(params, "end");
  if (!start || !end || *end < *start || *end - *start > MaxLogPage)
    return Error(400, "start and end: 0 <= start <= end, at most 1000 apart");
  // Only what the tree holds: what a head can be checked against.
  const auto built = static_cast<int64_t>(ledger.Size(poll));
  // A request beyond the tree is shortened, not refused: end=100 with 40 leaves built becomes 40.
  const int64_t last = std::min(*end, built);
  std::vector<std::string> entries;
  // Turns the 0-based range [start, last) into 1-based entry numbers: start 0 and last 40 ask for
  // 1 up to, not including, 41. A start at or past last skips the read and answers an empty page.
  if (*start < last && !ReadLogEntries(db, poll, *start + 1, last + 1, entries))
    return Error(503, "the entries cannot be read");
  std::string text = "{\"poll\":" + std::to_string(poll) + ",\"start\":" + std::to_string(*start) +
                     ",\"end\":" + std::to_string(*start + static_cast<int64_t>(entries.size())) +
                     ",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + JsonQuote(entries[i]);
  return {200, text + "]}", *end <= built ? kForever : kMoment};
}

// A signed promise that the entry's leaf will be in a head within the
// ledger's delay of now: what a voter holds between the ballot and the head
// (a receipt "<n>-…" asks for entry n).
TLogAnswer Promise(const TBallotLedger& ledger, int32_t poll, const TRequestParams& params) {
  const auto entry = Count(params, "entry");
  // Entries count from 1, unlike the leaves of a proof: entry 1 is leaf 0.
  if (!entry || *entry < 1) return Error(400, "entry: 1 or more");
  if (!ledger.Signs()) return Error(503, "this server does not sign the log");
  // While a restarted server builds its trees, no head is due soon.
  if (!ledger.CaughtUp()) return Error(503, "the log is being built; ask again shortly");
  // Only a committed entry: a batch still being written may roll back.
  const auto text = ledger.CommittedEntry(poll, *entry);
  if (!text) return Error(404, "the log has no such entry");
  const std::string leaf = HashHex(LeafHash(*text));
  const std::string by = LogTime(TBallotLedger::MaxMergeDelay.count());
  // The signature covers the same four values the answer carries, so a change to any of them no
  // longer fits it.
  const std::string signature =
      ledger.Signer().Sign(TBallotLedger::PromiseText(poll, *entry, leaf, by));
  // The time in "by" moves with each request, so every promise is made afresh and none is stored.
  return {200,
          "{\"poll\":" + std::to_string(poll) + ",\"entry\":" + std::to_string(*entry) +
              ",\"leaf\":\"" + leaf + "\",\"by\":\"" + by + "\",\"signature\":\"" + signature +
              "\"}",
          "no-store"};
}

}  // namespace

// Checks in an order the later steps rely on: the ledger exists before it is used, and "key" is
// matched before the path is taken for a poll number, since it belongs to no poll.
TLogAnswer LogAnswer(const TBallotLedger* ledger, TDBQuorin& db, std::string_view path,
                     const TRequestParams& params) {
  if (!ledger) return Error(503, "this site keeps no ballot log");
  if (path == "key")
    return {200, "{\"publicKey\":" + JsonQuote(ledger->PublicKey()) + "}", kMoment};
  const size_t slash = path.find('/');
  // "7/head" gives poll 7 and page "head". Without a slash the whole path is parsed, and the test
  // for npos then refuses it, even for a plain "7".
  const auto poll = ParseInteger(path.substr(0, slash));
  if (slash == std::string_view::npos || !poll || *poll < 1 || *poll > INT32_MAX)
    return Error(404, "no such page of the ballot log");
  // The cast loses nothing, the range 1 to INT32_MAX having just been checked.
  const auto id = static_cast<int32_t>(*poll);
  const std::string_view page = path.substr(slash + 1);
  if (page == "head") return Head(*ledger, id);
  if (page == "heads") return Heads(db, id, params);
  if (page == "proof") return Proof(*ledger, id, params);
  if (page == "consistency") return Consistency(*ledger, id, params);
  if (page == "entries") return Entries(*ledger, db, id, params);
  if (page == "promise") return Promise(*ledger, id, params);
  return Error(404, "no such page of the ballot log");
}

}  // namespace quorin
