// Proof-of-work challenges that put a price on an anonymous ballot (and on
// a registration): the site hands out a challenge, the visitor's browser
// finds Solutions nonces whose hashes fall under the challenge's threshold,
// and the ballot carries them. A bot pays the same work per ballot in CPU;
// checking costs the server Solutions one-block hashes.
//
// A challenge is the text "<poll>.<level>.<expires>.<salt>.<tag>": poll 0
// for a registration; level the expected thousands of hashes; expires in
// Unix seconds; salt 32 hex digits; tag an HMAC-SHA-256 (128 bits, hex) over
// these and the client's address range under the vote database's work key,
// so every server that shares the database checks every challenge, and a
// challenge fetched from one range does not pay for a ballot from another.
// Each attempt hashes SHA-256(seed ‖ nonce), seed = SHA-256(challenge) and
// nonce 4 bytes big-endian; it meets the challenge when its first 4 bytes,
// big-endian, are below Threshold(level). A solution is Solutions distinct
// nonces, ascending, comma-separated: the sum of Solutions searches varies
// far less than one search would, so a level costs about the same each time.
// That a challenge pays for one ballot only is the work gate's to enforce
// (WorkGate.h).
//
// Immutable after construction; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

struct TWorkChallenge {
  int32_t PollID = 0;
  int Level = 0;
  int64_t Expires = 0;
  std::string Salt;
};

enum class TWorkCheck {
  Solved,
  Malformed,  // not a challenge or not a solution's form
  Foreign,    // not signed by this site's key for this poll and address range
  Expired,
  TooEasy,   // its level is below the level asked now
  Unsolved,  // a nonce that does not meet the threshold
};

class TBallotWork {
 public:
  static constexpr int Solutions = 16;
  // The highest level a challenge may name (the price rules stay far below).
  static constexpr int MaxLevel = 1000000;
  static constexpr int64_t LifetimeSeconds = 600;

  // `key`: any length (hashed to 32 bytes when it is not).
  explicit TBallotWork(std::string_view key);

  // A new challenge for `pollId` at `level` (1..MaxLevel) for a client in
  // `range` (AddressRange, ClientAddress.h), valid LifetimeSeconds from
  // `nowSeconds`; its salt begins with `saltHead` (lowercase hex digits,
  // fewer than 32), random after it.
  std::string Issue(int32_t pollId, int level, std::string_view range, int64_t nowSeconds,
                    std::string_view saltHead = {}) const;

  // Checks `solution` to `challenge` for a ballot on `pollId` from `range`
  // that must pay at least `level`; the challenge's fields in `parsed`
  // once its tag is good.
  TWorkCheck Check(std::string_view challenge, std::string_view solution, int32_t pollId,
                   std::string_view range, int level, int64_t nowSeconds,
                   TWorkChallenge* parsed = nullptr) const;

  // The threshold an attempt's first 4 bytes must stay below at `level`.
  static uint32_t Threshold(int level);
  // The challenge's fields, unchecked; nullopt when malformed.
  static std::optional<TWorkChallenge> Parse(std::string_view challenge);
  // Whether `nonce` meets `challenge` at `threshold` (SHA-256 as above).
  static bool Meets(std::string_view challenge, uint32_t nonce, uint32_t threshold);
  // A solution found by search (tests; the benchmark's bot has its own).
  static std::string Solve(std::string_view challenge);
  // An HMAC tag (hex) of `text` under the key, for the site's other signed
  // values; never equal to a challenge's tag.
  std::string Stamp(std::string_view text) const;

 private:
  std::string Tag(std::string_view body, std::string_view range) const;
  unsigned char key_[32];
};

const char* WorkCheckName(TWorkCheck check);

}  // namespace quorin
