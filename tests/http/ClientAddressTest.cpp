// Who a request comes from behind reverse proxies: the trusted list, and the
// headers read only from a trusted proxy.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "http/ClientAddress.h"

namespace quorin {
namespace {

TTrustedProxies Trusted(const char* list) {
  TTrustedProxies proxies;
  std::string error;
  EXPECT_TRUE(proxies.Parse(list, error)) << error;
  return proxies;
}

TEST(TrustedProxiesTest, AddressesAndRangesOfBothFamilies) {
  const TTrustedProxies p = Trusted(" 127.0.0.1, 10.0.0.0/8 ,, ::1, fd00::/8, 192.168.1.0/25");
  const struct {
    const char* address;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.2", false},
      {"10.200.3.4", true},
      {"11.0.0.1", false},
      {"::1", true},
      {"::2", false},
      {"fd12:3456::1", true},
      {"fe80::1", false},
      {"192.168.1.127", true},
      {"192.168.1.128", false},
      {"::ffff:10.1.2.3", true},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.Contains(c.address), c.trusted) << c.address;
  TTrustedProxies none;
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none.Contains("127.0.0.1"));
}

TEST(TrustedProxiesTest, AListWithAnItemThatIsNoAddressIsRefusedWhole) {
  for (const char* bad : {"10.0.0.1, nginx", "10.0.0.0/33", "::/129", "1.2.3.4/x", "1.2.3.4/-1"}) {
    TTrustedProxies p;
    std::string error;
    EXPECT_FALSE(p.Parse(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_TRUE(p.Empty()) << bad;
  }
}

TEST(ClientOriginTest, OnlyATrustedProxyIsBelieved) {
  const TTrustedProxies proxies = Trusted("127.0.0.1, 10.0.0.0/8");
  const struct {
    const char* peer;
    std::string forwardedFor, forwarded, proto;
    const char* client;
    bool secure;
  } cases[] = {
      // A client that is no proxy: its headers are its own word, ignored.
      {"127.0.0.9", "6.6.6.6", "", "https", "127.0.0.9", false},
      // The right-most address that is not a trusted proxy.
      {"127.0.0.1", "6.6.6.6, 127.0.0.2", "", "", "127.0.0.2", false},
      {"127.0.0.1", "203.0.113.5, 10.1.1.1", "", "https", "203.0.113.5", true},
      {"127.0.0.1", "10.1.1.1, 10.2.2.2", "", "", "10.1.1.1", false},  // all proxies
      {"127.0.0.1", "2001:db8::7", "", "", "2001:db8::7", false},
      {"127.0.0.1", "[2001:db8::7]:4711", "", "", "2001:db8::7", false},
      {"127.0.0.1", "198.51.100.1:5000", "", "", "198.51.100.1", false},
      // A hop that cannot be read: nothing beyond it is vouched for.
      {"127.0.0.1", "198.51.100.1, garbage", "", "", "127.0.0.1", false},
      // Forwarded when there is no X-Forwarded-For.
      {"127.0.0.1", "", "for=192.0.2.60;proto=https;by=10.0.0.1", "", "192.0.2.60", true},
      {"127.0.0.1", "", "for=\"[2001:db8:cafe::17]:4711\", for=10.0.0.2", "", "2001:db8:cafe::17",
       false},
      {"127.0.0.1", "", "for=unknown", "", "127.0.0.1", false},
      {"127.0.0.1", "", "", "HTTPS", "127.0.0.1", true},
      {"127.0.0.1", "", "", "http", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    TRawRequest raw;
    raw.ForwardedFor = c.forwardedFor;
    raw.Forwarded = c.forwarded;
    raw.ForwardedProto = c.proto;
    const TClientOrigin origin = ClientOriginOf(raw, c.peer, proxies);
    EXPECT_EQ(origin.Address, c.client) << c.peer << " " << c.forwardedFor << c.forwarded;
    EXPECT_EQ(origin.Secure, c.secure) << c.peer << " " << c.forwardedFor << c.forwarded;
    // Over TLS to the site itself the client is on HTTPS unless its
    // trusted proxy says otherwise.
    raw.OverTls = true;
    const bool saidPlain =
        std::string(c.peer) == "127.0.0.1" &&
        (c.proto == "http" || c.forwarded.find("proto=http;") != std::string::npos);
    EXPECT_EQ(ClientOriginOf(raw, c.peer, proxies).Secure, !saidPlain) << c.peer;
    // On a connection that began with a PROXY header the header alone names
    // the client, even when it named a trusted address or none at all.
    raw.ViaProxyHeader = true;
    raw.OverTls = false;
    const TClientOrigin viaHeader = ClientOriginOf(raw, c.peer, proxies);
    EXPECT_EQ(viaHeader.Address, c.peer) << c.peer << " " << c.forwardedFor << c.forwarded;
    EXPECT_FALSE(viaHeader.Secure) << c.peer << " " << c.proto;
  }
}

TEST(CountedAddressTest, AnIPv6ClientCountsByItsSlash64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},  // an IPv4 client, counted alone
      {"fe80::1%eth0", "fe80::1%eth0"},          // link-local with a zone: as it is
      {"not an address", "not an address"},
  };
  for (const auto& [address, counted] : cases)
    EXPECT_EQ(CountedAddress(address), counted) << address;
}

TEST(AddressRangeTest, ClientsActTogetherByTheirSlash24OrSlash48) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.7", "192.0.2.0/24"},
      {"192.0.2.255", "192.0.2.0/24"},
      {"192.0.3.7", "192.0.3.0/24"},
      {"::ffff:192.0.2.7", "192.0.2.0/24"},  // the same IPv4 client
      {"2001:db8:1:2:aaaa::1", "2001:db8:1::/48"},
      {"2001:db8:1:ffff::1", "2001:db8:1::/48"},
      {"2001:db8:2::1", "2001:db8:2::/48"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, range] : cases) EXPECT_EQ(AddressRange(address), range) << address;
}

}  // namespace
}  // namespace quorin
