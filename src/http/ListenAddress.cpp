/*
 * Turns a written address list into the addresses to bind and probes whether a port is free on
 * them. Parsing fills a vector, ListenPlaces widens an empty one to the wildcard addresses, and
 * TryBind tests one address with a throwaway socket. Nothing is kept between calls.
 */
#include "ListenAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Text.h"

namespace quorin {

namespace ip = boost::asio::ip;

bool ParseListenAddresses(std::string_view list, std::vector<ip::address>& out, std::string& bad) {
  std::vector<ip::address> found;
  // `<=` lets an empty last item through: for "a," start reaches 2, the size, and yields an empty
  // item that is skipped. An empty list therefore succeeds with no addresses.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string item = Trim(list.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    boost::system::error_code ec;
    const ip::address a = ip::make_address(item, ec);
    if (ec) {
      bad = item;
      return false;
    }
    found.push_back(a);
  }
  // Assigned only once every item has parsed, so a failure leaves `out` as it was.
  out = std::move(found);
  return true;
}

namespace {

bool SystemHasIPv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::vector<ip::address> ListenPlaces(const std::vector<ip::address>& given) {
  if (!given.empty()) return given;
  std::vector<ip::address> all{ip::address_v4::any()};
  if (SystemHasIPv6()) all.push_back(ip::address_v6::any());
  return all;
}

int TryBind(const ip::address& address, int port) {
  // Port 0 would bind to a port of the system's choosing, and 65536 would wrap to 0 in the cast
  // below.
  if (port < 1 || port > 65535) return EINVAL;
  const bool v6 = address.is_v6();
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int error = 0;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    const auto bytes = address.to_v6().to_bytes();
    // to_bytes() is already in network order, so unlike the port it is copied unswapped.
    std::memcpy(&a.sin6_addr, bytes.data(), bytes.size());
    a.sin6_scope_id = address.to_v6().scope_id();
    // errno is saved at once because close() below may overwrite it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) error = errno;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&a.sin_addr, bytes.data(), bytes.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

std::string HostText(const ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace quorin
