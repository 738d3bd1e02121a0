// The PROXY protocol header (versions 1 and 2) that a TCP load balancer
// sends before the client's own bytes, naming the client it relays. The
// host reads it only on connections from a trusted proxy when the
// administrator turns it on; from anyone else nothing is expected, and a
// header sent anyway reaches the request reader as a request that is not
// HTTP.
//
// Outcomes of ReadProxyHeader on the bytes received so far:
// NeedMore: not enough bytes yet (a header is at most 536 bytes: version 2
// with its longest TLVs; version 1 at most 107);
// Done: `used` bytes were the header; `address` is the client it names, or
// empty for a header that names none (version 1 "UNKNOWN", version 2
// "LOCAL", or a family other than TCP over IPv4 or IPv6: the connection is
// then the proxy's own);
// Invalid: the bytes are not a PROXY header.
//
// A plain function of its input; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {

enum class TProxyHeaderState { NeedMore, Done, Invalid };

inline constexpr size_t MaxProxyHeaderBytes = 536;

TProxyHeaderState ReadProxyHeader(std::string_view bytes, size_t& used, std::string& address);

}  // namespace quorin
