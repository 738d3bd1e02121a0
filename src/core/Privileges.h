// Giving up the process's capabilities once they are no longer needed.
//
// The service unit grants the server CAP_NET_BIND_SERVICE so that it can
// listen on a port below 1024 (the default is 80); once it listens, it keeps
// no capability at all.
#pragma once

namespace quorin {

// Clears the process's effective, permitted, inheritable and ambient
// capability sets (all threads started later inherit that). True when the
// effective set is empty afterwards. Never raises.
bool DropCapabilities() noexcept;

}  // namespace quorin
