#include "Sha256.h"

#include <sodium.h>

namespace quorin {

namespace {

crypto_hash_sha256_state* State(const std::unique_ptr<unsigned char[]>& bytes) {
  return reinterpret_cast<crypto_hash_sha256_state*>(bytes.get());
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
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace quorin
