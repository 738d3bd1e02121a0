/*
 * Copies the posted fields into the caller's profile and password while checking them, and stops
 * at the first one that breaks its rule, so after any result but Ok both may be partly filled and
 * are not fit to store.
 */
#include "AccountForms.h"

#include "core/Text.h"

namespace quorin {

namespace {

// A field that was not posted and one left blank both come out as "", so the checks below treat
// them alike.
std::string Field(const TRequestParams& params, std::string_view name) {
  return Trim(params.Value(name).value_or(""));
}

}  // namespace

TFormCheck ReadProfileForm(const TRequestParams& params, bool withUserName, TUserProfile& profile,
                           std::string& password) {
  password = Field(params, "Password");
  if (withUserName) {
    profile.UserName = Field(params, "Username");
    if (!IsLegalUserName(profile.UserName)) return TFormCheck::Illegal;
  }
  // Wanted for a profile update as well: leaving the password blank is Illegal, not a request to
  // keep the old one.
  if (!IsLegalPassword(password)) return TFormCheck::Illegal;

  struct TText {
    const char* name;
    std::string TUserProfile::*field;
    size_t max;
  };
  static constexpr TText kTexts[] = {
      {"Name", &TUserProfile::Name, 20},   {"ID", &TUserProfile::ID, 40},
      {"Unit", &TUserProfile::Unit, 40},   {"Address", &TUserProfile::Address, 40},
      {"EMail", &TUserProfile::EMail, 40}, {"Phone", &TUserProfile::Phone, 40},
      {"QQ", &TUserProfile::QQ, 40},
  };
  for (const TText& t : kTexts) {
    profile.*t.field = Field(params, t.name);
    if (!IsProfileText(profile.*t.field, t.max)) return TFormCheck::Invalid;
  }
  profile.Note = Field(params, "Note");
  if (!IsProfileText(profile.Note, MaxNoteChars, true)) return TFormCheck::Invalid;

  profile.Sex = Field(params, "Sex");
  if (!profile.Sex.empty() && profile.Sex != "男" && profile.Sex != "女")
    return TFormCheck::Invalid;
  profile.Photo = Field(params, "Photo");
  // No choice posted counts as "0", so the stored value is one of the three.
  if (profile.Photo.empty()) profile.Photo = "0";
  if (profile.Photo != "0" && profile.Photo != "1" && profile.Photo != "2")
    return TFormCheck::Invalid;
  const std::string birthday = Field(params, "Birthday");
  profile.Birthday = NormalDate(birthday);
  // NormalDate gives "" both for no date and for an impossible one, so the posted text tells them
  // apart: "" passes, "2023-2-30" is Invalid.
  if (!birthday.empty() && profile.Birthday.empty()) return TFormCheck::Invalid;
  return TFormCheck::Ok;
}

}  // namespace quorin
