// Text helpers shared by every module: trimming, integer parsing and the
// conversion between the program's UTF-8 and the GB18030 bytes that
// Config.ini, the log and the web pages use on the outside.
//
// All functions are pure, thread-safe and never raise, except where noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// Removes leading and trailing blanks and control characters (every byte up
// to 0x20).
std::string Trim(std::string_view s);

// True when the whole text is a valid 64-bit decimal integer (an optional
// sign, then digits; no blanks).
bool IsInteger(std::string_view s);

// The whole text as a 64-bit decimal integer, or nothing when it is not one.
std::optional<int64_t> ParseInteger(std::string_view s);

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; surrogates and
// all are written as given).
void AppendUtf8(std::string& out, uint32_t codePoint);

// UTF-8 -> GB18030. Characters GB18030 cannot hold (none in valid Unicode)
// become the converter's substitute. Invalid UTF-8 is substituted too.
std::string Utf8ToGb18030(std::string_view utf8);

// UTF-8 -> GBK (the Chinese code page). Characters outside GBK become the
// converter's substitute byte.
std::string Utf8ToGbk(std::string_view utf8);

// GB18030 (and so GBK and GB2312) -> UTF-8. Invalid bytes are substituted.
std::string Gb18030ToUtf8(std::string_view gb);

// Every occurrence of `pattern` (byte for byte, left to right, without
// overlap) replaced by `replacement`; the replacement is not scanned again.
// An empty pattern changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement);

// Every CR LF pair becomes "<br>"; a lone CR or LF stays.
std::string LineBreaksToBr(std::string_view text);

// ASCII-only case folding; other bytes are left as they are.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace quorin
