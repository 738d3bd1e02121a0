/*
 * Recognises a PROXY protocol header, text or binary, at the start of a byte stream and extracts
 * the client's address. ReadProxyHeader picks the version by its opening bytes and passes the
 * whole buffer to ReadV1 or ReadV2. No state is kept: after NeedMore the caller tries again with
 * the same bytes and more. `used` and `address` are to be relied on only with Done.
 */
#include "ProxyHeader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Text.h"

namespace quorin {

namespace {

constexpr std::string_view V1Start = "PROXY ";
constexpr size_t V1Max = 107;
// The explicit length is needed because the signature contains a zero byte, at which a plain
// literal would be cut off.
constexpr std::string_view V2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr size_t V2Head = 16;

std::string AddressText(int family, const void* bytes) {
  // inet_ntop writes one canonical form, so 2001:DB8:0::1 comes out as 2001:db8::1 and a client
  // has one spelling.
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, bytes, text, sizeof text) ? text : "";
}

// "PROXY TCP4 192.0.2.1 198.51.100.1 56324 443\r\n", or "PROXY UNKNOWN ...\r\n".
TProxyHeaderState ReadV1(std::string_view bytes, size_t& used, std::string& address) {
  const size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos)
    return bytes.size() < V1Max ? TProxyHeaderState::NeedMore : TProxyHeaderState::Invalid;
  if (end + 2 > V1Max) return TProxyHeaderState::Invalid;
  std::vector<std::string> words;
  // Two spaces in a row or one at the end produce an empty word, which counts towards the six
  // expected below.
  for (size_t start = 0; start <= end;) {
    const size_t space = bytes.find(' ', start);
    const size_t stop = space == std::string_view::npos || space > end ? end : space;
    words.emplace_back(bytes.substr(start, stop - start));
    start = stop + 1;
  }
  used = end + 2;
  if (words.size() >= 2 && words[1] == "UNKNOWN") {
    address.clear();
    return TProxyHeaderState::Done;
  }
  if (words.size() != 6) return TProxyHeaderState::Invalid;
  const int family = words[1] == "TCP4" ? AF_INET : words[1] == "TCP6" ? AF_INET6 : 0;
  unsigned char source[16], target[16];
  // The target address is checked but not used; a 16-byte buffer holds either family.
  if (family == 0 || ::inet_pton(family, words[2].c_str(), source) != 1 ||
      ::inet_pton(family, words[3].c_str(), target) != 1)
    return TProxyHeaderState::Invalid;
  for (size_t i = 4; i < 6; ++i) {
    const auto port = ParseInteger(words[i]);
    // The length check refuses ports padded with zeros, such as 000443.
    if (!port || *port < 0 || *port > 65535 || words[i].size() > 5)
      return TProxyHeaderState::Invalid;
  }
  address = AddressText(family, source);
  return TProxyHeaderState::Done;
}

TProxyHeaderState ReadV2(std::string_view bytes, size_t& used, std::string& address) {
  if (bytes.size() < V2Head) return TProxyHeaderState::NeedMore;
  // char may be signed, so bytes from 0x80 up would turn negative in the shifts without the cast.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned version = byte(12) >> 4, command = byte(12) & 0x0F;
  if (version != 2 || command > 1) return TProxyHeaderState::Invalid;
  const size_t length = (size_t{byte(14)} << 8) | byte(15);
  // Checked before waiting for the rest, so an oversized header is refused from its first 16
  // bytes.
  if (V2Head + length > MaxProxyHeaderBytes) return TProxyHeaderState::Invalid;
  if (bytes.size() < V2Head + length) return TProxyHeaderState::NeedMore;
  // Covers the whole declared length, so whatever follows the addresses is skipped with the
  // header.
  used = V2Head + length;
  address.clear();
  if (command == 0) return TProxyHeaderState::Done;  // LOCAL: the proxy's own connection
  // 0x11 is TCP over IPv4 and 0x21 TCP over IPv6. Other combinations end as Done with an empty
  // address.
  const unsigned family = byte(13) >> 4, transport = byte(13) & 0x0F;
  const char* data = bytes.data() + V2Head;
  if (transport == 1 && family == 1) {  // TCP over IPv4: 4 + 4 + 2 + 2 bytes
    if (length < 12) return TProxyHeaderState::Invalid;
    address = AddressText(AF_INET, data);
  } else if (transport == 1 && family == 2) {  // TCP over IPv6: 16 + 16 + 2 + 2
    if (length < 36) return TProxyHeaderState::Invalid;
    address = AddressText(AF_INET6, data);
  }
  return TProxyHeaderState::Done;
}

}  // namespace

TProxyHeaderState ReadProxyHeader(std::string_view bytes, size_t& used, std::string& address) {
  used = 0;
  // Only the bytes present are compared: "PRO" matches so far and asks for more, as does empty
  // input. The two openings differ in their first byte, so the order of the tests does not matter.
  const size_t v1 = std::min(bytes.size(), V1Start.size());
  if (bytes.substr(0, v1) == V1Start.substr(0, v1))
    return v1 < V1Start.size() ? TProxyHeaderState::NeedMore : ReadV1(bytes, used, address);
  const size_t v2 = std::min(bytes.size(), V2Signature.size());
  if (bytes.substr(0, v2) == V2Signature.substr(0, v2))
    return v2 < V2Signature.size() ? TProxyHeaderState::NeedMore : ReadV2(bytes, used, address);
  return TProxyHeaderState::Invalid;
}

}  // namespace quorin
