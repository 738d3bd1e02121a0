// The administration's device cookie: a browser that has logged in as an
// administrator carries "QuorinAdminDevice" = "<nonce>.<tag>", the tag a
// MAC over the administrator's name (lower case) and the nonce under a key
// derived from the vote database's guard key, so every server of a shared
// database knows it and it outlives restarts. Login throttling lets such a
// browser past the limits that others' failures fill (per account, per
// address, in all), with a limit of its own per device: guessing from
// elsewhere cannot lock the administrator out of a browser already used.
//
// Immutable after construction; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

class TAdminDevice {
 public:
  static constexpr const char* CookieName = "QuorinAdminDevice";
  static constexpr int MaxAgeSeconds = 180 * 86400;

  // `secret`: any length (the guard key); an empty one makes no cookies
  // and accepts none.
  explicit TAdminDevice(std::string_view secret);

  // A new cookie value for this administrator.
  std::string Issue(std::string_view adminName) const;
  // Whether `value` is a cookie this key issued for that administrator (any
  // letter case of the name).
  bool Valid(std::string_view value, std::string_view adminName) const;

 private:
  std::string Tag(std::string_view adminName, std::string_view nonce) const;
  std::string key_;  // 32 bytes, or empty
};

}  // namespace quorin
