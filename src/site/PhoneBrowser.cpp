#include "PhoneBrowser.h"

#include <algorithm>
#include <cctype>

namespace quorin {

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

bool IsPhoneBrowser(std::string_view userAgent) {
  if (Contains(userAgent, "iPad") || Contains(userAgent, "Tablet")) return false;
  for (std::string_view phone : {"iPhone", "iPod", "Windows Phone", "BlackBerry", "Opera Mini"})
    if (Contains(userAgent, phone)) return true;
  // Android phones say "Mobile"; Android tablets do not. The same holds for
  // HarmonyOS and for the in-app browsers (WeChat, QQ, Weibo, DingTalk),
  // which add their own names to the system's string.
  return (Contains(userAgent, "Android") || Contains(userAgent, "HarmonyOS")) &&
         Contains(userAgent, "Mobile");
}

TSiteVariant ChooseVariant(std::string_view userAgent, std::string_view choice,
                           bool mobileTemplate) {
  if (!mobileTemplate || choice == "desktop") return TSiteVariant::Desktop;
  if (choice == "mobile" || IsPhoneBrowser(userAgent)) return TSiteVariant::Mobile;
  return TSiteVariant::Desktop;
}

}  // namespace quorin
