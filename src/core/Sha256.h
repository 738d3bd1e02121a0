// SHA-256 digests, fed in pieces (libsodium's), for the checksums of site
// archives, and HMAC-SHA-256 tags. One object per digest; not shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything fed, as 64 lower-case hex digits. The object
  // is spent afterwards.
  std::string HexDigest();

 private:
  std::unique_ptr<unsigned char[]> state_;  // crypto_hash_sha256_state
};

// The first `bytes` bytes (at most 32) of HMAC-SHA-256 of `message` under
// the 32-byte `key`, as lower-case hex: the tags of the signed cookies.
std::string HmacSha256Hex(const unsigned char* key, std::string_view message, size_t bytes);

}  // namespace quorin
