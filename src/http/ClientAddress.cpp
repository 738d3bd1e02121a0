/*
 * Works out a request's client address and scheme from its peer and its forwarding headers, and
 * shortens addresses to the prefixes that clients are counted or judged by. Every address is
 * parsed into the same 16-byte form, with IPv4 mapped into IPv6, so one comparison serves both
 * families and different spellings of an address come out as one text. ClientOriginOf first asks
 * the proxy list about the peer, then walks the header's hops from the nearest one outwards.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/Text.h"

namespace quorin {

namespace {

using TBytes = std::array<uint8_t, 16>;

// An address as 16 bytes (IPv4 mapped into IPv6), or nothing.
std::optional<TBytes> BytesOf(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string s(text);
  TBytes b{};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    b[10] = b[11] = 0xFF;
    std::memcpy(&b[12], &v4, 4);
    return b;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(b.data(), &v6, 16);
    return b;
  }
  return std::nullopt;
}

bool IsMappedV4(const TBytes& b) {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xFF && b[11] == 0xFF;
}

// The address written the way the host writes a peer's.
std::string TextOf(const TBytes& b) {
  char out[INET6_ADDRSTRLEN] = {};
  if (IsMappedV4(b)) {
    ::inet_ntop(AF_INET, &b[12], out, sizeof out);
  } else {
    ::inet_ntop(AF_INET6, b.data(), out, sizeof out);
  }
  return out;
}

// A node as proxies write it: "1.2.3.4", "1.2.3.4:80", "[::1]", "[::1]:80",
// "::1", quoted or not.
std::optional<TBytes> NodeOf(std::string_view node) {
  std::string s = Trim(node);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return std::nullopt;
    return BytesOf(std::string_view(s).substr(1, close - 1));
  }
  // Two or more colons mean a bare IPv6 address, which is left whole; an IPv6 port is only
  // recognised after brackets.
  if (std::count(s.begin(), s.end(), ':') == 1) s = s.substr(0, s.find(':'));  // IPv4 with a port
  return BytesOf(s);
}

std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(by, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The client among the hops a chain of proxies wrote (oldest first): the
// right-most hop that is not a trusted proxy; the left-most when all are;
// the nearest good one when a hop cannot be read (what lies beyond it is
// not vouched for).
std::string ClientAmong(const std::vector<std::string_view>& hops, const std::string& peer,
                        const TTrustedProxies& proxies) {
  // Starting from the peer means that an unreadable nearest hop leaves the peer as the client.
  std::string client = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    const auto node = NodeOf(*it);
    if (!node) break;
    client = TextOf(*node);
    if (!proxies.Contains(client)) break;
  }
  return client;
}

// The value of `key` in one element of Forwarded ("for=1.2.3.4;proto=https").
std::optional<std::string> ForwardedValue(std::string_view element, std::string_view key) {
  for (std::string_view pair : Split(element, ';')) {
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(Trim(pair.substr(0, eq)), key))
      return Trim(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

bool TTrustedProxies::Parse(std::string_view list, std::string& error) {
  std::vector<TRange> ranges;
  for (std::string_view item : Split(list, ',')) {
    const std::string text = Trim(item);
    if (text.empty()) continue;
    const size_t slash = text.find('/');
    const auto bytes = BytesOf(std::string_view(text).substr(0, slash));
    TRange range;
    bool good = bytes.has_value();
    if (good) {
      range.bytes = *bytes;
      const int offset = IsMappedV4(*bytes) && text.find(':') == std::string::npos ? 96 : 0;
      range.prefix = 128;
      if (slash != std::string::npos) {
        const auto n = ParseInteger(text.substr(slash + 1));
        good = n && *n >= 0 && *n + offset <= 128;
        if (good) range.prefix = static_cast<int>(*n) + offset;
      }
    }
    if (!good) {
      error = text;
      return false;
    }
    ranges.push_back(range);
  }
  // Replaced only when every item has parsed, so a bad list leaves the earlier ranges in force.
  ranges_ = std::move(ranges);
  return true;
}

bool TTrustedProxies::Contains(std::string_view address) const {
  const auto bytes = BytesOf(address);
  if (!bytes) return false;
  for (const TRange& r : ranges_) {
    const int whole = r.prefix / 8, rest = r.prefix % 8;
    if (std::memcmp(bytes->data(), r.bytes.data(), static_cast<size_t>(whole)) != 0) continue;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    // Testing rest first matters for a prefix of 128, where whole is 16 and would index past the
    // array.
    if (rest == 0 || ((*bytes)[whole] & mask) == (r.bytes[whole] & mask)) return true;
  }
  return false;
}

TClientOrigin ClientOriginOf(const TRawRequest& raw, const std::string& peer,
                             const TTrustedProxies& proxies) {
  if (raw.ViaProxyHeader || proxies.Empty() || !proxies.Contains(peer)) return {peer, raw.OverTls};
  TClientOrigin origin{peer, raw.OverTls};
  std::optional<std::string> proto;
  if (!raw.ForwardedFor.empty()) {
    origin.Address = ClientAmong(Split(raw.ForwardedFor, ','), peer, proxies);
  } else if (!raw.Forwarded.empty()) {
    const auto elements = Split(raw.Forwarded, ',');
    std::vector<std::string> nodes;
    // An element without "for" still takes its place among the hops. The strings live in nodes
    // because ClientAmong gets only views of them.
    for (std::string_view element : elements)
      nodes.push_back(ForwardedValue(element, "for").value_or(""));
    origin.Address = ClientAmong({nodes.begin(), nodes.end()}, peer, proxies);
    proto = ForwardedValue(elements.back(), "proto");
  }
  // The last value is the one nearest to this server, as with the hops. This header wins over
  // Forwarded's "proto"; with neither, the connection's own OverTls stands.
  if (!raw.ForwardedProto.empty()) proto = Trim(Split(raw.ForwardedProto, ',').back());
  if (proto) origin.Secure = EqualsNoCase(*proto, "https");
  return origin;
}

std::string CountedAddress(const std::string& address) {
  if (address.find(':') == std::string::npos) return address;  // IPv4, the common case
  auto bytes = BytesOf(address);
  if (!bytes || IsMappedV4(*bytes)) return address;
  // Clearing the last 8 bytes leaves the 64-bit prefix, so 2001:db8:1:2::7 and 2001:db8:1:2::8
  // share one key.
  std::fill(bytes->begin() + 8, bytes->end(), 0);
  return TextOf(*bytes) + "/64";
}

std::string AddressRange(std::string_view address) {
  auto bytes = BytesOf(address);
  if (!bytes) return std::string(address);
  const bool v4 = IsMappedV4(*bytes);
  // Keeping 15 bytes leaves three of IPv4's four, a /24; keeping 6 leaves an IPv6 /48.
  std::fill(bytes->begin() + (v4 ? 15 : 6), bytes->end(), 0);
  return TextOf(*bytes) + (v4 ? "/24" : "/48");
}

}  // namespace quorin
