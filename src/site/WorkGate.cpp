/*
 * Prices a request by its poll and address range, and settles the payment in one of two places.
 * Challenge and Paid both ask price_ for the current level, which Accepted feeds with recorded
 * ballots. Paid comes first; what it leaves in `paid` then goes to DatabaseSalt or Spend where
 * servers share the database, or to NotRecorded when recording fails. The key behind challenges
 * and shown stamps is loaded once, on first use.
 */
#include "WorkGate.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "core/Log.h"
#include "core/RandomId.h"
#include "http/ClientAddress.h"

namespace quorin {

TWorkGate::TWorkGate(TDBQuorin& votes, TClock clock) : votes_(votes), clock_(std::move(clock)) {
  if (!clock_)
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

const TBallotWork& TWorkGate::Work() {
  // Concurrent first callers wait here until the key is in place. ready_ is set last, so a true
  // Ready() means work_ exists.
  std::call_once(keyLoaded_, [this] {
    std::string key = votes_.BallotWorkKey(NewRandomId() + NewRandomId());
    if (key.empty()) {
      // Challenges then hold on this server until the next start only.
      Log("The work challenges' key cannot be stored; a key of this run is used.");
      key = NewRandomId() + NewRandomId();
    }
    work_ = std::make_unique<TBallotWork>(key);
    ready_ = true;
  });
  return *work_;
}

std::string TWorkGate::Challenge(int32_t pollId, const std::string& address) {
  const std::string range = AddressRange(address);
  const int64_t now = clock_();
  const int level = price_.Level(pollId, range, now);
  if (level <= 0) return {};
  // Spent marks of a one-server database live in memory and end with the run, so the challenge
  // carries this run's head, which Paid checks through OfThisRun.
  return Work().Issue(pollId, level, range, now,
                      votes_.SharedByServers() ? std::string() : spent_.RunHead());
}

bool TWorkGate::Paid(int32_t pollId, const std::string& address, const TRequestParams& params,
                     TWorkChallenge& paid) {
  paid = {};
  const std::string range = AddressRange(address);
  const int64_t now = clock_();
  const int level = price_.Level(pollId, range, now);
  // Nothing owed: `paid` stays empty, so Spend later succeeds without the database and NotRecorded
  // releases nothing.
  if (level <= 0) return true;
  // The level is the one at payment time, which may have risen since the challenge was issued.
  const TWorkCheck check =
      Work().Check(params.Value("WorkChallenge").value_or(""),
                   params.Value("WorkNonces").value_or(""), pollId, range, level, now, &paid);
  if (check == TWorkCheck::Solved) {
    ForgetSpent();
    // On a database of one server the challenge is spent here, at once.
    if (votes_.SharedByServers() || (spent_.OfThisRun(paid) && spent_.Claim(paid, now)))
      return true;
  }
  // Cleared so that a refused request cannot release a challenge another request has claimed.
  paid = {};
  return false;
}

std::string TWorkGate::DatabaseSalt(const TWorkChallenge& paid) const {
  return votes_.SharedByServers() ? paid.Salt : std::string();
}

void TWorkGate::NotRecorded(const TWorkChallenge& paid) {
  if (!paid.Salt.empty() && !votes_.SharedByServers()) spent_.Release(paid);
}

void TWorkGate::Accepted(int32_t pollId, const std::string& address) {
  price_.Count(pollId, AddressRange(address), clock_());
}

bool TWorkGate::Spend(const TWorkChallenge& paid) {
  return DatabaseSalt(paid).empty() || votes_.SpendWork(paid.Salt, paid.Expires);
}

std::string TWorkGate::ShownStamp(int32_t pollId) {
  const std::string text = std::to_string(pollId) + "." + std::to_string(clock_());
  return text + "." + Work().Stamp(text);
}

// For poll 12 shown at 1000 the stamp is "12.1000." plus the tag; read at 1045 it gives 45.
int32_t TWorkGate::ShownSeconds(int32_t pollId, std::string_view value) {
  const size_t tag = value.rfind('.');
  const size_t time = value.find('.');
  if (tag == std::string_view::npos || time == tag) return -1;
  const std::string_view text = value.substr(0, tag);
  if (text.substr(0, time) != std::to_string(pollId) || Work().Stamp(text) != value.substr(tag + 1))
    return -1;
  int64_t shown = 0;
  for (const char c : text.substr(time + 1)) {
    // Testing before multiplying keeps the sum within 64 bits: at most 2147483647 * 10 + 9.
    if (c < '0' || c > '9' || shown > INT32_MAX) return -1;
    shown = shown * 10 + (c - '0');
  }
  const int64_t seconds = clock_() - shown;
  // A clock set back gives 0, as -1 is kept for an invalid stamp.
  return seconds < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
}

void TWorkGate::ForgetSpent() {
  const int64_t now = clock_();
  {
    std::lock_guard lock(forgetMutex_);
    if (now - forgotten_ < 60) return;
    // Set before the database call, so other threads return at once and none holds the mutex
    // during it.
    forgotten_ = now;
  }
  votes_.ForgetSpentWork(now);
}

}  // namespace quorin
