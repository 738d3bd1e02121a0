/*
 * Reads the registration and profile forms into a profile, checking each value as it is taken
 * over. The first broken rule ends the reading, and by then the profile already holds the values
 * read so far, so a caller may store it only after Ok.
 */
#include "AccountForms.h"

#include "core/Text.h"

namespace quorin {

namespace {

std::string Field(const TRequestParams& params, std::string_view name) {
  return Trim(params.Value(name).value_or(""));
}

// The field as sent, or what `kept` holds when the form does not send it.
std::string FieldOr(const TRequestParams& params, std::string_view name, const std::string& kept) {
  // A field sent empty clears the old value; only a field that is absent keeps it.
  const auto value = params.Value(name);
  return value ? Trim(*value) : kept;
}

}  // namespace

TFormCheck ReadProfileForm(const TRequestParams& params, bool withUserName, TUserProfile& profile,
                           std::string& password) {
  password = Field(params, "Password");
  if (withUserName) {
    profile.UserName = Field(params, "Username");
    if (!IsLegalUserName(profile.UserName)) return TFormCheck::Illegal;
  }
  // A registration always has its password checked, so an empty one goes through the rule as well;
  // a profile change skips the check when none was typed.
  if ((withUserName || !password.empty()) && !IsLegalPassword(password)) return TFormCheck::Illegal;

  // Ties a form field to the profile member it fills and to its greatest length.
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
    profile.*t.field = FieldOr(params, t.name, profile.*t.field);
    if (!IsProfileText(profile.*t.field, t.max)) return TFormCheck::Invalid;
  }
  profile.Note = FieldOr(params, "Note", profile.Note);
  if (!IsProfileText(profile.Note, MaxNoteChars, true)) return TFormCheck::Invalid;

  profile.Sex = FieldOr(params, "Sex", profile.Sex);
  if (!profile.Sex.empty() && profile.Sex != "男" && profile.Sex != "女")
    return TFormCheck::Invalid;
  profile.Photo = FieldOr(params, "Photo", profile.Photo);
  if (profile.Photo.empty()) profile.Photo = "0";
  if (profile.Photo != "0" && profile.Photo != "1" && profile.Photo != "2")
    return TFormCheck::Invalid;
  const std::string birthday = FieldOr(params, "Birthday", profile.Birthday);
  profile.Birthday = NormalDate(birthday);
  // NormalDate's empty result is an error only when something was given, which tells a bad date
  // from a cleared one.
  if (!birthday.empty() && profile.Birthday.empty()) return TFormCheck::Invalid;
  return TFormCheck::Ok;
}

}  // namespace quorin
