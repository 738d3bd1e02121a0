// Random ids for sessions, scratch files and devices: 128 bits from the
// system's cryptographic source, as 32 upper-case hex digits. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// A new random id. Raises std::runtime_error when there is no source.
std::string NewRandomId();
// Whether `id` has the form NewRandomId gives.
bool IsRandomId(std::string_view id);

}  // namespace quorin
