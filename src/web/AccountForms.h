// The checks of the visitor forms (login, registration, profile) before
// anything reaches the database. Pure functions; any thread.
//
// A user name is 1 to 20 characters, each an ASCII letter or digit, one of
// "_-.@", or a Chinese character (U+3400..U+9FFF). A password is 1 to 64
// printable ASCII characters without blanks. The other fields are limited
// to the widths of their columns (Note to MaxNoteChars), free of control
// characters (Note may hold line breaks); Sex is "男", "女" or empty; Photo
// one of "0", "1", "2"; Birthday a real date "Y-M-D" or empty.
#pragma once

#include <string>
#include <string_view>

#include "RequestParams.h"
#include "data/UserAccounts.h"

namespace quorin {

enum class TFormCheck {
  Ok,
  Illegal,  // the user name or the password breaks its rule
  Invalid,  // another field is too long or not well-formed
};

constexpr size_t MaxNoteChars = 1000;

bool IsLegalUserName(std::string_view name);
bool IsLegalPassword(std::string_view password);

// "YYYY-MM-DD" for a date written "Y-M-D" (month and day with or without a
// leading zero) that exists in the calendar; "" otherwise.
std::string NormalDate(std::string_view text);
// "Y-M-D" without leading zeros, as the forms write it, for "YYYY-MM-DD".
std::string FormDate(std::string_view normal);

// Reads the profile form (with the user name for a registration) into
// `profile` and `password`, each field trimmed. IP is left to the caller.
TFormCheck ReadProfileForm(const TRequestParams& params, bool withUserName, TUserProfile& profile,
                           std::string& password);

}  // namespace quorin
