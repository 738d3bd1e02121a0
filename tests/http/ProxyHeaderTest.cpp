// The PROXY protocol header a TCP load balancer sends first, in both
// versions, arriving whole or in pieces, and what is not one.
#include <gtest/gtest.h>

#include <string>

#include "http/ProxyHeader.h"

namespace quorin {
namespace {

// A version 2 header: command, family and transport byte, then the
// addresses and ports (and anything the proxy adds).
std::string V2(unsigned char command, unsigned char family, const std::string& body) {
  // The length 12 is given because the signature holds a zero byte in fifth place; a plain C
  // string would end there, after four bytes.
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  // The high four bits carry the version and the low four the command: 0x21 is version 2 with
  // PROXY, 0x20 version 2 with LOCAL.
  h += static_cast<char>(command);
  h += static_cast<char>(family);
  // The body's length goes out as 16 bits, high byte first: 600 bytes give 0x02 0x58. A body must
  // stay below 65536 bytes to fit.
  h += static_cast<char>(body.size() >> 8);
  h += static_cast<char>(body.size() & 0xFF);
  return h + body;
}

// Source address, destination address, then the two ports: 4 + 4 + 2 + 2 = 12 bytes, counted out
// because zero bytes occur inside.
const std::string kV4Body("\xC0\x00\x02\x09\xC6\x33\x64\x01\x13\x88\x01\xBB", 12);
const std::string kV6Body = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                            std::string(15, '\0') + "\x01" + std::string("\x13\x88\x01\xBB", 4);

TEST(ProxyHeaderTest, BothVersionsNameTheClient) {
  // An empty address in a Done row means a valid header that names no client; in an Invalid row it
  // is never compared.
  const struct {
    const char* what;
    std::string header;
    TProxyHeaderState state;
    const char* address;
  } cases[] = {
      {"v1 IPv4", "PROXY TCP4 192.0.2.9 198.51.100.1 5000 443\r\n", TProxyHeaderState::Done,
       "192.0.2.9"},
      {"v1 IPv6", "PROXY TCP6 2001:db8::7 2001:db8::1 5000 443\r\n", TProxyHeaderState::Done,
       "2001:db8::7"},
      {"v1 UNKNOWN: the proxy's own", "PROXY UNKNOWN\r\n", TProxyHeaderState::Done, ""},
      {"v2 IPv4", V2(0x21, 0x11, kV4Body), TProxyHeaderState::Done, "192.0.2.9"},
      {"v2 IPv6", V2(0x21, 0x21, kV6Body), TProxyHeaderState::Done, "2001:db8::7"},
      {"v2 with TLVs after the addresses",
       V2(0x21, 0x11, kV4Body + std::string("\x04\x00\x01x", 4)), TProxyHeaderState::Done,
       "192.0.2.9"},
      {"v2 LOCAL: the proxy's own", V2(0x20, 0x00, ""), TProxyHeaderState::Done, ""},
      {"v2 over UNIX sockets", V2(0x21, 0x31, std::string(216, '\0')), TProxyHeaderState::Done, ""},
      {"v1 with a bad address", "PROXY TCP4 192.0.2.999 198.51.100.1 5000 443\r\n",
       TProxyHeaderState::Invalid, ""},
      {"v1 with a family that does not match", "PROXY TCP4 2001:db8::7 2001:db8::1 5000 443\r\n",
       TProxyHeaderState::Invalid, ""},
      {"v1 with a port out of range", "PROXY TCP4 192.0.2.9 198.51.100.1 70000 443\r\n",
       TProxyHeaderState::Invalid, ""},
      {"v1 without its end in 107 bytes", "PROXY TCP4 " + std::string(100, '1'),
       TProxyHeaderState::Invalid, ""},
      {"v2 of another version", V2(0x31, 0x11, kV4Body), TProxyHeaderState::Invalid, ""},
      {"v2 too short for its addresses", V2(0x21, 0x11, kV4Body.substr(0, 8)),
       TProxyHeaderState::Invalid, ""},
      {"v2 longer than any header", V2(0x21, 0x11, std::string(600, '\0')),
       TProxyHeaderState::Invalid, ""},
      {"a request", "GET / HTTP/1.1\r\n\r\n", TProxyHeaderState::Invalid, ""},
  };
  for (const auto& c : cases) {
    // The request that follows tempts the reader to go too far. The version 2 row with 8 body
    // bytes must fail by its declared length, not borrow from the request, and the endless version
    // 1 row meets its first line end only past byte 107.
    const std::string bytes = c.header + "GET / HTTP/1.1\r\n\r\n";
    size_t used = 0;
    // Starting from "unset" shows that a header without a client really empties the address.
    std::string address = "unset";
    EXPECT_EQ(ReadProxyHeader(bytes, used, address), c.state) << c.what;
    if (c.state != TProxyHeaderState::Done) continue;
    EXPECT_EQ(used, c.header.size()) << c.what;  // the request after it is left alone
    EXPECT_EQ(address, c.address) << c.what;
  }
}

TEST(ProxyHeaderTest, APartOfAHeaderAsksForMore) {
  for (const std::string& header :
       {std::string("PROXY TCP4 192.0.2.9 198.51.100.1 5000 443\r\n"), V2(0x21, 0x11, kV4Body)}) {
    // Every cut is tried, from no bytes at all to a header lacking just its last byte.
    for (size_t n = 0; n < header.size(); ++n) {
      size_t used = 0;
      std::string address;
      EXPECT_EQ(ReadProxyHeader(header.substr(0, n), used, address), TProxyHeaderState::NeedMore)
          << n;
    }
  }
}

}  // namespace
}  // namespace quorin
