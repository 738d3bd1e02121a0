/*
 * Issues signed proof-of-work challenges and checks their solutions without keeping a record of
 * what was issued: all that Check needs is in the challenge text, the key and the caller's
 * arguments. Check believes no field until the tag matches, and hashes the nonces only after the
 * cheaper tests pass. Solve and Meets share the seed and attempt code with Check, so a change to
 * the hashed bytes reaches all three, but browsers must follow it too.
 */
#include "BallotWork.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/RandomId.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorin {

namespace {

constexpr size_t TagBytes = 16;

// Accepts only a whole decimal number that fits T: "+5", "5 " and an overflowing value all fail.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty() || text.size() > 20) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept, so "a..b" gives three parts and an empty text gives one; callers can rely
// on the count.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

struct TSeed {
  unsigned char Bytes[crypto_hash_sha256_BYTES + 4];
};

// The whole challenge is hashed, tag included, so the search cannot start before the challenge is
// issued. The last four bytes stay zero until SeedMeets writes a nonce there.
TSeed SeedOf(std::string_view challenge) {
  TSeed seed{};
  crypto_hash_sha256(seed.Bytes, reinterpret_cast<const unsigned char*>(challenge.data()),
                     challenge.size());
  return seed;
}

// Overwrites the nonce bytes in `seed`, so one seed serves many attempts in turn but must not be
// shared between threads.
bool SeedMeets(TSeed& seed, uint32_t nonce, uint32_t threshold) {
  unsigned char* n = seed.Bytes + crypto_hash_sha256_BYTES;
  n[0] = static_cast<unsigned char>(nonce >> 24);
  n[1] = static_cast<unsigned char>(nonce >> 16);
  n[2] = static_cast<unsigned char>(nonce >> 8);
  n[3] = static_cast<unsigned char>(nonce);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, seed.Bytes, sizeof seed.Bytes);
  const uint32_t head = (uint32_t{hash[0]} << 24) | (uint32_t{hash[1]} << 16) |
                        (uint32_t{hash[2]} << 8) | uint32_t{hash[3]};
  return head < threshold;
}

}  // namespace

const char* WorkCheckName(TWorkCheck check) {
  switch (check) {
    case TWorkCheck::Solved:
      return "solved";
    case TWorkCheck::Malformed:
      return "malformed";
    case TWorkCheck::Foreign:
      return "foreign";
    case TWorkCheck::Expired:
      return "expired";
    case TWorkCheck::TooEasy:
      return "too easy";
    case TWorkCheck::Unsolved:
      return "unsolved";
  }
  return "?";
}

TBallotWork::TBallotWork(std::string_view key) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (key.size() == sizeof key_)
    std::memcpy(key_, key.data(), sizeof key_);
  else
    crypto_hash_sha256(key_, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

// The range is signed but does not appear in the challenge, so Check must be given the same range
// as Issue. The "work|" prefix keeps these tags apart from those of Stamp.
std::string TBallotWork::Tag(std::string_view body, std::string_view range) const {
  std::string message = "work|";
  message.append(body).append("|").append(range);
  return HmacSha256Hex(key_, message, TagBytes);
}

std::string TBallotWork::Stamp(std::string_view text) const {
  std::string message = "stamp|";
  message.append(text);
  return HmacSha256Hex(key_, message, TagBytes);
}

// `saltHead` replaces the first characters of the random id, so the salt keeps the length Parse
// demands: a head of 4 leaves 28 random digits.
std::string TBallotWork::Issue(int32_t pollId, int level, std::string_view range,
                               int64_t nowSeconds, std::string_view saltHead) const {
  const std::string body = std::to_string(pollId) + "." + std::to_string(level) + "." +
                           std::to_string(nowSeconds + LifetimeSeconds) + "." +
                           std::string(saltHead) +
                           AsciiLower(NewRandomId()).substr(saltHead.size());
  return body + "." + Tag(body, range);
}

// At level 1 the threshold is 2^36 / 1000 = 68719476, met about once in 62.5 attempts, so 16
// nonces take about 1000. At MaxLevel it is still 68, so a solution remains possible.
uint32_t TBallotWork::Threshold(int level) {
  if (level <= 0) return UINT32_MAX;
  // Each of the Solutions searches expects level * 1000 / Solutions attempts.
  const uint64_t threshold = (uint64_t{1} << 32) * Solutions / (uint64_t(level) * 1000);
  return threshold > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(threshold);
}

std::optional<TWorkChallenge> TBallotWork::Parse(std::string_view challenge) {
  const auto parts = Split(challenge, '.');
  TWorkChallenge c;
  if (parts.size() != 5 || !ParseNumber(parts[0], c.PollID) || !ParseNumber(parts[1], c.Level) ||
      !ParseNumber(parts[2], c.Expires) || parts[3].size() != 32 || parts[4].size() != 2 * TagBytes)
    return std::nullopt;
  // Level 0 is refused because Threshold would let nearly every nonce pass.
  if (c.PollID < 0 || c.Level < 1 || c.Level > MaxLevel) return std::nullopt;
  c.Salt = std::string(parts[3]);
  return c;
}

TWorkCheck TBallotWork::Check(std::string_view challenge, std::string_view solution, int32_t pollId,
                              std::string_view range, int level, int64_t nowSeconds,
                              TWorkChallenge* parsed) const {
  const auto c = Parse(challenge);
  if (!c) return TWorkCheck::Malformed;
  const size_t dot = challenge.rfind('.');
  const std::string tag = Tag(challenge.substr(0, dot), range);
  // Parse has fixed the tag's length, so the comparison stays inside the challenge; it takes the
  // same time wherever the bytes differ.
  if (c->PollID != pollId || sodium_memcmp(tag.data(), challenge.data() + dot + 1, tag.size()) != 0)
    return TWorkCheck::Foreign;
  if (parsed) *parsed = *c;
  // A challenge expiring right now is too late. One expiring over 1200 seconds ahead is refused as
  // well, which leaves 600 seconds for servers whose clocks differ.
  if (c->Expires <= nowSeconds || c->Expires > nowSeconds + 2 * LifetimeSeconds)
    return TWorkCheck::Expired;
  if (c->Level < level) return TWorkCheck::TooEasy;
  const auto nonces = Split(solution, ',');
  if (nonces.size() != Solutions) return TWorkCheck::Malformed;
  const uint32_t threshold = Threshold(c->Level);
  TSeed seed = SeedOf(challenge);
  int64_t last = -1;
  for (const std::string_view text : nonces) {
    uint32_t nonce = 0;
    // Strictly ascending order rules out one good nonce repeated 16 times. Starting `last` at -1
    // in 64 bits lets nonce 0 come first.
    if (!ParseNumber(text, nonce) || int64_t{nonce} <= last) return TWorkCheck::Malformed;
    last = nonce;
    if (!SeedMeets(seed, nonce, threshold)) return TWorkCheck::Unsolved;
  }
  return TWorkCheck::Solved;
}

bool TBallotWork::Meets(std::string_view challenge, uint32_t nonce, uint32_t threshold) {
  TSeed seed = SeedOf(challenge);
  return SeedMeets(seed, nonce, threshold);
}

// Counts up from 0, which gives the ascending order Check requires. A malformed challenge gives an
// empty string.
std::string TBallotWork::Solve(std::string_view challenge) {
  const auto c = Parse(challenge);
  if (!c) return {};
  const uint32_t threshold = Threshold(c->Level);
  TSeed seed = SeedOf(challenge);
  std::string solution;
  int found = 0;
  for (uint32_t nonce = 0; found < Solutions && nonce < UINT32_MAX; ++nonce) {
    if (!SeedMeets(seed, nonce, threshold)) continue;
    solution += (found++ ? "," : "") + std::to_string(nonce);
  }
  return solution;
}

}  // namespace quorin
