#include "PasswordHash.h"

#include <sodium.h>

#include <mutex>
#include <semaphore>
#include <stdexcept>

namespace quorin {

namespace {

// libsodium's "interactive" cost: about 64 MiB and a tenth of a second.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemory = crypto_pwhash_MEMLIMIT_INTERACTIVE;

std::counting_semaphore<TPasswordHash::MaxConcurrent>& Slots() {
  static std::counting_semaphore<TPasswordHash::MaxConcurrent> slots(TPasswordHash::MaxConcurrent);
  return slots;
}

void Initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

// Holds one of the hashing slots for its lifetime.
class TSlot {
 public:
  TSlot() { Slots().acquire(); }
  ~TSlot() { Slots().release(); }
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;
};

}  // namespace

std::string TPasswordHash::Hash(std::string_view password) {
  Initialise();
  char out[crypto_pwhash_STRBYTES];
  TSlot slot;
  if (crypto_pwhash_str(out, password.data(), password.size(), kOps, kMemory) != 0) return {};
  return out;
}

bool TPasswordHash::Verify(std::string_view stored, std::string_view password) {
  Initialise();
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  const std::string text(stored);  // NUL-terminated for libsodium
  TSlot slot;
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

void TPasswordHash::VerifyNothing(std::string_view password) {
  // A hash of a fixed text, made once; verifying against it costs the same
  // as a real check and always fails for other passwords.
  static const std::string dummy = Hash("no such account");
  Verify(dummy, password);
}

}  // namespace quorin
