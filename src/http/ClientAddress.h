// Who a request comes from when the site runs behind reverse proxies: the
// administrator lists the proxies it trusts (addresses and CIDR ranges,
// IPv4 or IPv6), and only a request arriving from one of them has its
// client address taken from X-Forwarded-For (the right-most address that is
// not a trusted proxy) or, without it, from Forwarded's "for=", and its
// scheme from X-Forwarded-Proto or Forwarded's "proto=". Headers from
// anyone else are ignored: any client can send them.
//
// Immutable after Parse; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RequestReader.h"

namespace quorin {

class TTrustedProxies {
 public:
  // Reads "10.0.0.1, 192.168.0.0/16, ::1, fd00::/8" (blanks and empty items
  // ignored). False, with the item that is not an address or a range in
  // `error`, and nothing kept, when one is not.
  bool Parse(std::string_view list, std::string& error);
  bool Empty() const { return ranges_.empty(); }
  // Whether the address (as the host writes it: "1.2.3.4", "::1",
  // "::ffff:1.2.3.4" counting as 1.2.3.4) lies in a listed range.
  bool Contains(std::string_view address) const;

 private:
  struct TRange {
    std::array<uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    int prefix = 128;
  };
  std::vector<TRange> ranges_;
};

// Where a request comes from: the connection's peer, or what a trusted
// proxy says.
struct TClientOrigin {
  std::string Address;
  // The client speaks HTTPS: to the site itself, or to the proxy that says so.
  bool Secure = false;
};
TClientOrigin ClientOriginOf(const TRawRequest& raw, const std::string& peer,
                             const TTrustedProxies& proxies);

// The key the per-address limits and rules count a client by: an IPv6
// address's /64 ("2001:db8:1:2::/64": one household or phone holds a whole
// /64 and may change addresses within it at will), any other text as it is.
std::string CountedAddress(const std::string& address);

// The range an address is judged with when many addresses act together (a
// proxy pool, a Wi-Fi network): an IPv4 address's /24 ("192.0.2.0/24",
// also for "::ffff:192.0.2.7"), an IPv6 address's /48, any other text as it
// is.
std::string AddressRange(std::string_view address);

}  // namespace quorin
