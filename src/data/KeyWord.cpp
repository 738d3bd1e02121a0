#include "KeyWord.h"

#include <array>

#include "PinyinTable.h"
#include "core/Text.h"

namespace quorin {

namespace {

constexpr unsigned char kLeadFirst = 0x81, kTrailFirst = 0x40, kTrailLast = 0xFE;

// Row 0xA2 (numbered symbols): the number each trail byte 0xA1-0xFE stands
// for, or 0 for none.
constexpr std::array<unsigned char, 94> RowA2Numbers() {
  std::array<unsigned char, 94> n{};
  auto run = [&](int firstTrail, int count) {
    for (int i = 0; i < count; ++i)
      n[static_cast<size_t>(firstTrail - 0xA1 + i)] = static_cast<unsigned char>(i + 1);
  };
  run(0xA1, 10);  // small Roman numerals
  run(0xB1, 20);  // numbers with a full stop
  run(0xC5, 20);  // parenthesised numbers
  run(0xD9, 10);  // circled numbers
  run(0xE5, 10);  // parenthesised ideographic numbers
  run(0xF1, 12);  // capital Roman numerals
  return n;
}
constexpr auto kRowA2 = RowA2Numbers();

// The Greek letters in alphabetical order (row 0xA6, capitals and small).
constexpr const char* kGreek[24] = {"a", "b", "g", "d", "e", "z", "e", "th", "i",  "k",  "l",  "m",
                                    "n", "x", "o", "p", "r", "s", "t", "u",  "ph", "kh", "ps", "o"};

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AppendUpper(std::string& out, std::string_view s) {
  out += AsciiUpper(s);
}

void AppendUnknown(std::string& out, unsigned options) {
  if (options & kwMarkUnknown) out += '?';
}

// Appends the part of one double-byte code.
void AppendDoubleByte(std::string& out, unsigned char c, unsigned char d, unsigned options) {
  if (c == 0xA2) {
    if (d >= 0xA1 && d <= 0xFE) {
      if (unsigned n = kRowA2[d - 0xA1]) out += std::to_string(n);
    } else {
      AppendUnknown(out, options);
    }
  } else if (c == 0xA3) {
    // Full-width forms of ASCII; the user-defined codes below 0xA1 have no reading.
    if (d < 0xA1 || d > 0xFE) return AppendUnknown(out, options);
    const auto a = static_cast<unsigned char>(d - 0x80);
    if (IsAsciiAlnum(a) || (options & kwKeepSymbols)) out += static_cast<char>(a);
  } else if (c == 0xA6) {
    if (d >= 0xA1 && d <= 0xB8)
      AppendUpper(out, kGreek[d - 0xA1]);
    else if (d >= 0xC1 && d <= 0xD8)
      AppendUpper(out, kGreek[d - 0xC1]);
    else
      AppendUnknown(out, options);
  } else {
    const unsigned k = (c <= 0xFE && d <= kTrailLast)
                           ? CharSyllableIndex[(c - kLeadFirst) * 191 + (d - kTrailFirst)]
                           : 0;
    if (k == 0) return AppendUnknown(out, options);
    std::string_view syllable = SyllableTable[k];
    AppendUpper(out, (options & kwFullSyllables) ? syllable.substr(0, 6) : syllable.substr(0, 1));
  }
}

}  // namespace

std::string MakeKeyWord(std::string_view text, unsigned options, int maxLen) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto d = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
    if (c < kLeadFirst || d < kTrailFirst) {
      if (IsAsciiAlnum(c) || (options & kwKeepSymbols))
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      i += 1;
    } else {
      AppendDoubleByte(out, c, d, options);
      i += 2;
    }
  }
  if (maxLen <= 0) return {};
  if (out.size() > static_cast<size_t>(maxLen)) out.resize(static_cast<size_t>(maxLen));
  return AsciiLower(out);
}

std::string KeyWordOf(std::string_view utf8) {
  return Gb18030ToUtf8(MakeKeyWord(Utf8ToGbk(utf8), kwKeepSymbols, 20));
}

}  // namespace quorin
