// The key that signs the ballot log's heads: Ed25519 (libsodium), made at
// the first start and kept in a file readable by its owner alone (the
// 64-byte secret key, raw), beside the vote database. The public key is
// what anyone checks the heads with; the administration and the manual show
// it. Immutable after construction; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorin {

class TLogSigner {
 public:
  // Loads the key of `file`, or makes and writes one when there is none.
  // Throws std::runtime_error (the file's name in the message) when it can
  // be neither read nor written, or holds no key.
  explicit TLogSigner(const std::filesystem::path& file);

  // Base64 (RFC 4648, padded) of the 32-byte public key.
  std::string PublicKey() const;
  // Base64 of the 64-byte signature of `message`.
  std::string Sign(std::string_view message) const;
  // Whether `signature` (base64) signs `message` under `publicKey` (base64).
  static bool Verify(std::string_view message, std::string_view signature,
                     std::string_view publicKey);

 private:
  std::array<unsigned char, 64> secret_{};
};

// Base64 (RFC 4648, padded) and back; FromBase64 is false for other text.
std::string ToBase64(const unsigned char* bytes, size_t size);
bool FromBase64(std::string_view text, std::string& bytes);

}  // namespace quorin
