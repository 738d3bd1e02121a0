// Pinyin keywords: the search keys stored in the KeyWord columns of Poll and
// Target, made of the pinyin initials of the Chinese characters of a title or
// name together with its Latin letters and digits (年度优秀员工评选 ->
// ndyxygpx). Pure functions over constant tables; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

enum TKeyWordOption : unsigned {
  kwFullSyllables = 1,  // a character gives its whole syllable, not its initial
  kwMarkUnknown = 2,    // a double-byte code without a reading gives "?"
  kwKeepSymbols = 4,    // keep single-byte and full-width symbols, not only letters and digits
};

// The key of `gbkText` (bytes in the Chinese code page, GBK), built from the
// whole text and then cut to its first maxLen bytes (nothing when maxLen <= 0)
// and lower-cased.
std::string MakeKeyWord(std::string_view gbkText, unsigned options, int maxLen);

// The key the console stores for a UTF-8 title or name: MakeKeyWord of its
// GBK form with kwKeepSymbols and 20 bytes at most, returned as UTF-8.
std::string KeyWordOf(std::string_view utf8);

}  // namespace quorin
