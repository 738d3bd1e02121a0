// A browser's own record that it cast an anonymous ballot on a poll: the
// cookie "QuorinVote<PollID>" = "<time>.<tag>", where time is the ballot's
// time in whole seconds of the engine's clock and tag a MAC over the poll and
// the time under the vote database's guard key (HMAC-SHA-256, 128 bits, hex).
// The browser keeps the guard's memory for itself, so the guard costs the
// server neither a row nor a lookup per ballot; a browser can drop its cookie
// (as it could drop a random id) but not make one up, move it to another
// poll or change its time.
//
// Immutable after construction; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

class TVoteClaim {
 public:
  static constexpr size_t KeySize = 32;

  // `key`: KeySize bytes (a shorter or longer key is hashed to that size).
  explicit TVoteClaim(std::string_view key);

  static std::string CookieName(int64_t pollId);
  // The cookie value for a ballot on `pollId` at `julian`.
  std::string Value(int64_t pollId, double julian) const;
  // The ballot time (Julian, to the second) of a value this server made for
  // `pollId`; nullopt when the value is empty, malformed or not ours.
  std::optional<double> Time(int64_t pollId, std::string_view value) const;

 private:
  std::string Tag(int64_t pollId, int64_t seconds) const;
  unsigned char key_[KeySize];
};

}  // namespace quorin
