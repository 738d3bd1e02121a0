#include "WorkGate.h"

#include <chrono>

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
  std::call_once(keyLoaded_, [this] {
    std::string key = votes_.BallotWorkKey(NewRandomId() + NewRandomId());
    if (key.empty()) {
      // Challenges then hold on this server until the next start only.
      Log("The work challenges' key cannot be stored; a key of this run is used.");
      key = NewRandomId() + NewRandomId();
    }
    work_ = std::make_unique<TBallotWork>(key);
  });
  return *work_;
}

std::string TWorkGate::Challenge(int32_t pollId, const std::string& address) {
  const std::string range = AddressRange(address);
  const int64_t now = clock_();
  const int level = price_.Level(pollId, range, now);
  return level > 0 ? Work().Issue(pollId, level, range, now) : std::string();
}

bool TWorkGate::Paid(int32_t pollId, const std::string& address, const TRequestParams& params,
                     TWorkChallenge& paid) {
  paid = {};
  const std::string range = AddressRange(address);
  const int64_t now = clock_();
  const int level = price_.Level(pollId, range, now);
  if (level <= 0) return true;
  const TWorkCheck check =
      Work().Check(params.Value("WorkChallenge").value_or(""),
                   params.Value("WorkNonces").value_or(""), pollId, range, level, now, &paid);
  if (check == TWorkCheck::Solved) {
    ForgetSpent();
    return true;
  }
  paid = {};
  return false;
}

void TWorkGate::Accepted(int32_t pollId, const std::string& address) {
  price_.Count(pollId, AddressRange(address), clock_());
}

bool TWorkGate::Spend(const TWorkChallenge& paid) {
  return paid.Salt.empty() || votes_.SpendWork(paid.Salt, paid.Expires);
}

void TWorkGate::ForgetSpent() {
  const int64_t now = clock_();
  {
    std::lock_guard lock(forgetMutex_);
    if (now - forgotten_ < 60) return;
    forgotten_ = now;
  }
  votes_.ForgetSpentWork(now);
}

}  // namespace quorin
