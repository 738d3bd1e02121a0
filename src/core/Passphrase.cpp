#include "Passphrase.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Text.h"

namespace quorin {

std::string LoadPassphrase(const std::optional<std::filesystem::path>& passphraseFile) {
  if (passphraseFile) {
    std::ifstream in(*passphraseFile, std::ios::binary);
    if (!in)
      throw std::runtime_error("Cannot read the pass phrase file " + passphraseFile->string());
    std::ostringstream buf;
    buf << in.rdbuf();
    return Trim(buf.str());
  }
  const char* env = std::getenv(kPassphraseVariable);
  return env ? Trim(env) : std::string();
}

}  // namespace quorin
