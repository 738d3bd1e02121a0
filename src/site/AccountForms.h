// Reading the visitor forms (registration, profile) from a request, checked
// by the account rules (data/AccountRules.h) before anything reaches the
// database: Sex is "男", "女" or empty; Photo one of "0", "1", "2" (empty
// reads as "0"); Birthday a real date "Y-M-D" or empty. Pure functions; any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "data/AccountRules.h"
#include "data/UserAccounts.h"
#include "http/RequestParams.h"

namespace quorin {

enum class TFormCheck {
  Ok,
  Illegal,  // the user name or the password breaks its rule
  Invalid,  // another field is too long or not well-formed
};

// Reads the profile form into `profile` and `password`, each field trimmed.
// A registration (withUserName) reads the user name too and needs a
// password; a profile change keeps the fields the form does not send as
// `profile` holds them, and an empty password there keeps the current one.
// IP is left to the caller.
TFormCheck ReadProfileForm(const TRequestParams& params, bool withUserName, TUserProfile& profile,
                           std::string& password);

}  // namespace quorin
