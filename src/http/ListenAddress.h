// Where the site listens: Config.ini's ListenAddress, a comma-separated list
// of IPv4 and IPv6 addresses ("" means every address of both families), and
// whether a port can be bound there. Any thread.
#pragma once

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// The addresses of the list (blanks and empty items ignored). False, with
// the item that is not an IPv4 or IPv6 address in `bad`, when one is not.
bool ParseListenAddresses(std::string_view list, std::vector<boost::asio::ip::address>& out,
                          std::string& bad);

// The places to listen on for a list already parsed: the addresses given,
// or for none 0.0.0.0 and, when the system has IPv6, "::".
std::vector<boost::asio::ip::address> ListenPlaces(
    const std::vector<boost::asio::ip::address>& given);

// Whether a TCP socket (address reuse on; IPv6 alone on an IPv6 address)
// can be bound to the address and port: 0, else the errno of the failure.
int TryBind(const boost::asio::ip::address& address, int port);

// A listen place as an address is written with a port: "1.2.3.4", "[::1]".
std::string HostText(const boost::asio::ip::address& address);

}  // namespace quorin
