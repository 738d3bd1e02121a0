// Slows down guessing: counts failed attempts per key (a user name with a
// client address, a client address) and, beyond the free ones within the
// memory window, makes the key wait before its next attempt is checked at
// all: 1 s after the first failure beyond the free ones, then twice as long
// after each further one, at most MaxDelay. Keys without a failure for
// Window are forgotten, and at most MaxKeys are kept (the oldest go first),
// so no client can fill the memory.
//
// An attempt is taken (and counted as a failure) before its password is
// checked, so parallel guesses cannot all pass one check of the limit; a
// success then clears the key (Succeeded) or gives the one attempt back
// (Refund).
//
// Thread-safe. Times are passed in so tests need not wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorin {

class TAttemptGuard {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds MaxDelay{900};
  static constexpr std::chrono::seconds Window{3600};
  static constexpr size_t MaxKeys = 100000;

  explicit TAttemptGuard(int freeAttempts) : free_(freeAttempts) {}

  // Whether an attempt for the key may be checked at `now`.
  bool Allowed(const std::string& key, TClock::time_point now);
  void Failed(const std::string& key, TClock::time_point now);
  // Allowed and, when it is, Failed, as one step.
  bool Take(const std::string& key, TClock::time_point now);
  // The key's failures are forgotten.
  void Succeeded(const std::string& key);
  // One taken attempt was no failure after all.
  void Refund(const std::string& key);

 private:
  struct TEntry {
    int failures = 0;
    TClock::time_point last;
    std::list<std::string>::iterator position;  // in order_
  };
  void Forget(std::unordered_map<std::string, TEntry>::iterator it);
  void ForgetOld(TClock::time_point now);
  // Under mutex_.
  bool AllowedLocked(const std::string& key, TClock::time_point now);
  void FailedLocked(const std::string& key, TClock::time_point now);

  const int free_;
  std::mutex mutex_;
  std::unordered_map<std::string, TEntry> entries_;
  std::list<std::string> order_;  // by last failure, oldest first
};

}  // namespace quorin
