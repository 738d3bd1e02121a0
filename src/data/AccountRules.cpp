/*
 * Decides whether account names, passwords and profile texts are acceptable, and converts dates
 * between the padded and the form spelling. Names and profile texts are first decoded to code
 * points, so their limits count characters rather than bytes, while passwords are checked byte by
 * byte. A failed check gives false or an empty string, and nothing is kept between calls.
 */
#include "AccountRules.h"

#include <cstdio>
#include <optional>

namespace quorin {

namespace {

// The code points of valid UTF-8; nullopt for invalid text.
std::optional<std::u32string> CodePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The last byte of the sequence must lie inside the text, so a text cut off in mid-character
    // is invalid.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return std::nullopt;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

bool IsNameChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '@' || (c >= 0x3400 && c <= 0x9FFF);
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

bool IsProfileText(std::string_view s, size_t max, bool multiLine) {
  const auto cps = CodePoints(s);
  if (!cps || cps->size() > max) return false;
  for (char32_t c : *cps) {
    const bool lineBreak = c == '\r' || c == '\n' || c == '\t';
    if ((c < 0x20 && !(multiLine && lineBreak)) || c == 0x7F) return false;
  }
  return true;
}

bool IsLegalUserName(std::string_view name) {
  const auto cps = CodePoints(name);
  if (!cps || cps->empty() || cps->size() > 20) return false;
  for (char32_t c : *cps)
    if (!IsNameChar(c)) return false;
  return true;
}

bool IsLegalPassword(std::string_view password) {
  if (password.empty() || password.size() > 64) return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  for (char c : password)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

std::string NormalDate(std::string_view text) {
  int parts[3] = {0, 0, 0}, digits[3] = {0, 0, 0}, k = 0;
  for (char c : text) {
    if (c == '-' && k < 2 && digits[k] > 0) {
      ++k;
    } else if (c >= '0' && c <= '9' && digits[k] < 4) {
      // A part takes four digits at most, so this cannot overflow.
      parts[k] = parts[k] * 10 + (c - '0');
      ++digits[k];
    } else {
      return {};
    }
  }
  const int y = parts[0], m = parts[1], d = parts[2];
  if (k != 2 || digits[0] != 4 || digits[1] > 2 || digits[2] == 0 || digits[2] > 2) return {};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return {};
  // For 2023-2-29 the limit is 28 and the date is refused; for 2024-2-29 it is 29.
  if (d > kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0)) return {};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return out;
}

std::string FormDate(std::string_view normal) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(std::string(normal).c_str(), "%d-%d-%d", &y, &m, &d) != 3) return {};
  return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
}

}  // namespace quorin
