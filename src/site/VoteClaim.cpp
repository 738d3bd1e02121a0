/*
 * Makes and checks the cookie's value. Value and Time both go through Tag, so the text that is
 * signed must stay the same for both.
 */
#include "VoteClaim.h"

#include <sodium.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/Sha256.h"

namespace quorin {

namespace {
// Written as 32 hex digits, the exact length Time demands after the point.
constexpr size_t TagBytes = 16;
}  // namespace

TVoteClaim::TVoteClaim(std::string_view key) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (key.size() == KeySize)
    std::memcpy(key_, key.data(), KeySize);
  else
    crypto_hash_sha256(key_, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

std::string TVoteClaim::CookieName(int64_t pollId) {
  return "QuorinVote" + std::to_string(pollId);
}

std::string TVoteClaim::Tag(int64_t pollId, int64_t seconds) const {
  // The point keeps poll 1 at 23 apart from poll 12 at 3.
  const std::string message = std::to_string(pollId) + "." + std::to_string(seconds);
  return HmacSha256Hex(key_, message, TagBytes);
}

std::string TVoteClaim::Value(int64_t pollId, double julian) const {
  const auto seconds = static_cast<int64_t>(std::llround(julian * 86400));
  return std::to_string(seconds) + "." + Tag(pollId, seconds);
}

std::optional<double> TVoteClaim::Time(int64_t pollId, std::string_view value) const {
  const size_t dot = value.find('.');
  if (dot == std::string_view::npos || dot == 0 || value.size() - dot - 1 != 2 * TagBytes)
    return std::nullopt;
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + dot, seconds);
  // The digits must fill everything before the point: "12x" is refused.
  if (error != std::errc() || end != value.data() + dot || seconds <= 0) return std::nullopt;
  const std::string tag = Tag(pollId, seconds);
  // Compares in constant time; the length was checked above.
  if (sodium_memcmp(tag.data(), value.data() + dot + 1, tag.size()) != 0) return std::nullopt;
  return static_cast<double>(seconds) / 86400;
}

}  // namespace quorin
