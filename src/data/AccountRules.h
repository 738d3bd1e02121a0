// The rules of visitor accounts, whoever sets them (a visitor's form, the
// administrator's commands). Pure functions; any thread.
//
// A user name is 1 to 20 characters, each an ASCII letter or digit, one of
// "_-.@", or a Chinese character (U+3400..U+9FFF). A password is 1 to 64
// printable ASCII characters without blanks. The profile's texts are
// limited to the widths of their columns (Note to MaxNoteChars) and free of
// control characters (Note may hold line breaks); a birthday is a real date.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {

constexpr size_t MaxNoteChars = 1000;

bool IsLegalUserName(std::string_view name);
bool IsLegalPassword(std::string_view password);

// Whether `text` may stand in a profile field of at most `max` characters:
// valid UTF-8, no control characters (line breaks and tabs only where
// `multiLine`).
bool IsProfileText(std::string_view text, size_t max, bool multiLine = false);

// "YYYY-MM-DD" for a date written "Y-M-D" (month and day with or without a
// leading zero) that exists in the calendar; "" otherwise.
std::string NormalDate(std::string_view text);
// "Y-M-D" without leading zeros, as the forms write it, for "YYYY-MM-DD".
std::string FormDate(std::string_view normal);

}  // namespace quorin
