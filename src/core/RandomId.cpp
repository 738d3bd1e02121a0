/*
 * Draws 16 bytes from the kernel and writes each as two hex digits, giving the 32 characters the
 * form check asks for.
 */
#include "RandomId.h"

#include <sys/random.h>

#include <stdexcept>

namespace quorin {

std::string NewRandomId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may give fewer bytes than asked, so each call continues at the offset reached.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("No random source for session ids");
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

bool IsRandomId(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

}  // namespace quorin
