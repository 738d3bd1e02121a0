// libFuzzer target: a site archive handed to --restore-site. Whatever the
// bytes, the reader ends in ETarError or gives entries whose names are
// plain relative paths, and never reads past what it was given.
#include <cstdint>
#include <sstream>
#include <string>

#include "core/Tar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorin;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  TTarReader tar(in);
  TTarEntry entry;
  try {
    while (tar.Next(entry)) {
      if (!IsPlainRelativeName(entry.Name)) __builtin_trap();
      uint64_t read = 0;
      tar.ReadData([&](const char*, size_t n) { read += n; });
      if (read != entry.Size) __builtin_trap();
    }
  } catch (const ETarError&) {
  }
  return 0;
}
