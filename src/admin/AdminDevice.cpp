/*
 * Issues and checks the administration's device cookies without storing them. The constructor
 * hashes the labelled secret into a key, Issue joins a fresh nonce to its tag, and Valid computes
 * the tag again from the cookie's nonce and the given name.
 */
#include "AdminDevice.h"

#include <sodium.h>

#include <stdexcept>

#include "core/RandomId.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorin {

namespace {
constexpr size_t kTagBytes = 16;
}  // namespace

TAdminDevice::TAdminDevice(std::string_view secret) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  if (secret.empty()) return;
  // A key of its own: the guard key's other uses never sign this message.
  const std::string labelled = "QuorinAdminDevice\n" + std::string(secret);
  key_.resize(crypto_auth_hmacsha256_KEYBYTES);
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(key_.data()),
                     reinterpret_cast<const unsigned char*>(labelled.data()), labelled.size());
}

std::string TAdminDevice::Tag(std::string_view adminName, std::string_view nonce) const {
  const std::string message = AsciiLower(std::string(adminName)) + "\n" + std::string(nonce);
  return HmacSha256Hex(reinterpret_cast<const unsigned char*>(key_.data()), message, kTagBytes);
}

std::string TAdminDevice::Issue(std::string_view adminName) const {
  if (key_.empty()) return "";
  const std::string nonce = NewRandomId();
  return nonce + "." + Tag(adminName, nonce);
}

bool TAdminDevice::Valid(std::string_view value, std::string_view adminName) const {
  const size_t dot = value.find('.');
  // The length must be settled first, because the comparison below reads tag.size() characters of
  // `value`: two hex digits for each of 16 bytes, so 32.
  if (key_.empty() || dot == std::string_view::npos || !IsRandomId(value.substr(0, dot)) ||
      value.size() - dot - 1 != 2 * kTagBytes)
    return false;
  const std::string tag = Tag(adminName, value.substr(0, dot));
  // sodium_memcmp takes the same time wherever the tags differ, so timing does not tell how much
  // of a guess matched.
  return sodium_memcmp(tag.data(), value.data() + dot + 1, tag.size()) == 0;
}

}  // namespace quorin
