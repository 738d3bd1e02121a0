// Password hashes of visitor accounts: Argon2id through libsodium, stored as
// the self-describing text crypto_pwhash_str writes ("$argon2id$v=19$...",
// salt and parameters included), so the parameters can grow later without
// breaking stored hashes. A password is never kept or logged anywhere else.
//
// Hashing is deliberately slow and takes MemoryBytes of memory, so at most
// MaxConcurrent hashes are computed at once across the process; further
// callers wait their turn (a flood of logins cannot exhaust the memory).
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {

class TPasswordHash {
 public:
  static constexpr int MaxConcurrent = 2;

  // The stored form of `password`; "" when hashing failed (out of memory).
  static std::string Hash(std::string_view password);
  // Whether `password` matches the stored form (compared in constant time
  // by libsodium); false for any text that is not a hash of ours.
  static bool Verify(std::string_view stored, std::string_view password);
  // Spends about the time of one Verify, so that a login for a user name
  // that does not exist takes as long as one with a wrong password.
  static void VerifyNothing(std::string_view password);
};

}  // namespace quorin
