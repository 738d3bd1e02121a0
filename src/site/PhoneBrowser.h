// Which version of the site a visitor gets: the mobile template for phones
// (by the User-Agent: iPhone, Android phones, the chat apps' in-app
// browsers on them), the desktop one otherwise; the visitor's own choice,
// kept in the cookie "QuorinView" ("mobile" or "desktop"), wins; with no
// mobile template configured everyone gets the desktop version.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace quorin {

enum class TSiteVariant { Desktop, Mobile };

inline constexpr const char* ViewCookieName = "QuorinView";

// Whether a User-Agent header is a phone's (tablets and desktops are not).
bool IsPhoneBrowser(std::string_view userAgent);

// The variant for a request: `choice` is the QuorinView cookie's value ("" when
// none), `mobileTemplate` whether Config.ini names a mobile template.
TSiteVariant ChooseVariant(std::string_view userAgent, std::string_view choice,
                           bool mobileTemplate);

}  // namespace quorin
