#include "Text.h"

#include <unicode/ucnv.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace quorin {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

std::optional<int64_t> ParseInteger(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (start == s.size()) return std::nullopt;
  int64_t value = 0;
  // from_chars takes a leading '-' but not '+'.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

bool IsInteger(std::string_view s) {
  return ParseInteger(s).has_value();
}

namespace {

// Converts between two ICU charsets. ucnv_convert opens its converters per
// call, which keeps the function thread-safe without shared state.
std::string Convert(std::string_view in, const char* to, const char* from) {
  if (in.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  // Between UTF-8 and GB18030 a text grows by half at most (two GB18030
  // bytes become three UTF-8 bytes), seldom more: the output is converted
  // into place at that size, and only a text that needs more is done again.
  std::string out(in.size() + in.size() / 2 + 16, '\0');
  int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                           static_cast<int32_t>(in.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    err = U_ZERO_ERROR;
    n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                     static_cast<int32_t>(in.size()), &err);
  }
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

// GB18030 bytes of every character of the Basic Multilingual Plane, taken
// from ICU's own converter once, so that the pages (nearly all ASCII and BMP
// Chinese) are encoded by a table walk instead of opening two converters per
// call: the same bytes, several times faster.
struct TGb18030Table {
  struct TBytes {
    uint8_t size = 0;  // 0: not taken from the table
    char bytes[4] = {};
  };
  std::vector<TBytes> bmp = std::vector<TBytes>(0x10000);

  TGb18030Table() {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* gb = ucnv_open("gb18030", &err);
    if (U_FAILURE(err)) return;
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates are not characters
      const UChar u = static_cast<UChar>(c);
      char out[8];
      err = U_ZERO_ERROR;
      const int32_t n = ucnv_fromUChars(gb, out, sizeof out, &u, 1, &err);
      if (U_SUCCESS(err) && n > 0 && n <= 4) {
        bmp[c].size = static_cast<uint8_t>(n);
        std::memcpy(bmp[c].bytes, out, static_cast<size_t>(n));
      }
    }
    ucnv_close(gb);
  }
};

// The next character of valid UTF-8 at `at` within the BMP (advancing
// `at`), or nothing for anything else (invalid, overlong, a surrogate, or
// beyond the BMP), which the caller leaves to ICU.
std::optional<uint32_t> NextBmpChar(std::string_view s, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  if (b0 >= 0xC2 && b0 <= 0xDF && at + 1 < s.size() && (byte(at + 1) & 0xC0) == 0x80) {
    const uint32_t c = (uint32_t(b0 & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    at += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && at + 2 < s.size() && (byte(at + 1) & 0xC0) == 0x80 &&
      (byte(at + 2) & 0xC0) == 0x80) {
    const uint32_t c =
        (uint32_t(b0 & 0x0F) << 12) | (uint32_t(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at += 3;
    return c;
  }
  return std::nullopt;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8ToGb18030(std::string_view utf8) {
  static const TGb18030Table table;
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8 + 16);
  for (size_t at = 0; at < utf8.size();) {
    if (static_cast<uint8_t>(utf8[at]) < 0x80) {
      const size_t from = at;
      while (at < utf8.size() && static_cast<uint8_t>(utf8[at]) < 0x80) ++at;
      out.append(utf8.data() + from, at - from);
      continue;
    }
    const auto c = NextBmpChar(utf8, at);
    if (!c || table.bmp[*c].size == 0)
      return Convert(utf8, "gb18030", "utf-8");  // the rare rest: ICU for the whole text
    out.append(table.bmp[*c].bytes, table.bmp[*c].size);
  }
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Convert(utf8, "gbk", "utf-8");
}

std::string Gb18030ToUtf8(std::string_view gb) {
  return Convert(gb, "utf-8", "gb18030");
}

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos;
       from = at + pattern.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

std::string LineBreaksToBr(std::string_view text) {
  return ReplaceAll(text, "\r\n", "<br>");
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quorin
