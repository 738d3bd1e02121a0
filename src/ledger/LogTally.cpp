/*
 * Keeps a poll's totals as two pieces of state, counted rows per target and one voided total,
 * which each entry shifts. List lengths are compared before either changes, so a refused entry
 * leaves the tally intact.
 */
#include "LogTally.h"

namespace quorin {

namespace {

using TNumbers = std::vector<double>;

// A missing list reads as empty; the empty one is static because the caller keeps a reference to
// it.
const TNumbers& Numbers(const TJsonObject& e, const char* name) {
  static const TNumbers kNone;
  const auto it = e.find(name);
  return it == e.end() ? kNone : it->second.Numbers;
}

}  // namespace

bool TLogTally::Apply(std::string_view entry) {
  TJsonObject e;
  std::string error;
  return ParseJsonObject(entry, e, error) && Apply(e);
}

bool TLogTally::Apply(const TJsonObject& e) {
  const auto kind = e.find("kind");
  if (kind == e.end()) return false;
  const std::string& k = kind->second.Text;
  const TNumbers& targets = Numbers(e, "targets");
  if (k == "ballot") {
    const TNumbers& replaced = Numbers(e, "replacedTargets");
    if (replaced.size() != Numbers(e, "replaced").size()) return false;
    for (const double t : replaced) --counted_[static_cast<int32_t>(t)];
    for (const double t : targets) ++counted_[static_cast<int32_t>(t)];
    return true;
  }
  if (k == "void" || k == "restore" || k == "remove") {
    if (targets.size() != Numbers(e, "entries").size()) return false;
    // For a void of two votes the sign is -1: their targets lose one each and voided_ grows by 2,
    // so Ballots() stays the same. A remove lowers the targets only, so Ballots() falls.
    const int64_t sign = k == "restore" ? 1 : -1;
    for (const double t : targets) counted_[static_cast<int32_t>(t)] += sign;
    if (k != "remove") voided_ -= sign * static_cast<int64_t>(targets.size());
    return true;
  }
  if (k == "start") {
    const TNumbers &counts = Numbers(e, "counts"), &voided = Numbers(e, "voided");
    if (counts.size() != targets.size() || voided.size() != targets.size()) return false;
    for (size_t i = 0; i < targets.size(); ++i) {
      counted_[static_cast<int32_t>(targets[i])] += static_cast<int64_t>(counts[i]);
      voided_ += static_cast<int64_t>(voided[i]);
    }
    return true;
  }
  return false;
}

int64_t TLogTally::Ballots() const {
  int64_t n = voided_;
  for (const auto& [target, count] : counted_) n += count;
  return n;
}

std::string TLogTally::CountsText(const std::map<int32_t, int64_t>& counted) {
  std::string text;
  for (const auto& [target, n] : counted) {
    // Heads are compared by this exact text, so a target back at zero must look like one never
    // voted for.
    if (n == 0) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(target) + ':' + std::to_string(n);
  }
  return text;
}

}  // namespace quorin
