/*
 * Fetches the pass phrase from a file or else from the environment, and keeps stray copies out of
 * memory and core dumps. An empty result means that neither source gave one.
 */
#include "Passphrase.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Text.h"

namespace quorin {

std::string LoadPassphrase(const std::optional<std::filesystem::path>& passphraseFile) {
  if (passphraseFile) {
    struct stat st {};
    if (::stat(passphraseFile->c_str(), &st) != 0)
      throw std::runtime_error("Cannot read the pass phrase file " + passphraseFile->string());
    // Any permission bit for group or others is enough to refuse: 0640 & 077 leaves 040.
    if (st.st_mode & 077)
      throw std::runtime_error("The pass phrase file " + passphraseFile->string() +
                               " may be read or written by others; allow its owner alone "
                               "(chmod 600)");
    std::ifstream in(*passphraseFile, std::ios::binary);
    if (!in)
      throw std::runtime_error("Cannot read the pass phrase file " + passphraseFile->string());
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string phrase = Trim(raw);
    WipeSecret(raw);
    return phrase;
  }
  char* env = std::getenv(PassphraseVariable);
  if (!env) return {};
  std::string phrase = Trim(env);
  // getenv points into the environment itself, and unsetenv drops the entry without erasing its
  // bytes, so they are overwritten first. A second call finds no variable and returns an empty
  // string.
  explicit_bzero(env, std::strlen(env));
  ::unsetenv(PassphraseVariable);
  return phrase;
}

void WipeSecret(std::string& secret) noexcept {
  // Unlike memset, explicit_bzero is not optimised away before the clear().
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

void DisableCoreDumps() noexcept {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quorin
