/*
 * Wraps libsodium's streaming SHA-256 and its one-shot HMAC-SHA-256, both ending in the same hex
 * writer. The digest state is a byte buffer that the constructor sets up, each update advances and
 * the final call consumes.
 */
#include "Sha256.h"

#include <sodium.h>

#include <algorithm>

namespace quorin {

namespace {

// Gives the raw bytes their type back; holding them untyped lets the header do without sodium.h.
crypto_hash_sha256_state* State(const std::unique_ptr<unsigned char[]>& bytes) {
  return reinterpret_cast<crypto_hash_sha256_state*>(bytes.get());
}

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

TSha256::TSha256() : state_(new unsigned char[sizeof(crypto_hash_sha256_state)]) {
  crypto_hash_sha256_init(State(state_));
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, size_t size) {
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(data), size);
}

std::string TSha256::HexDigest() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(State(state_), digest);
  return Hex(digest, sizeof digest);
}

std::string HmacSha256Hex(const unsigned char* key, std::string_view message, size_t bytes) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key);
  // Cut in bytes, not digits: 16 gives 32 hex digits, and more than 32 gives the whole tag.
  return Hex(mac, std::min(bytes, sizeof mac));
}

}  // namespace quorin
