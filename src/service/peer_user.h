// Which user a local TCP peer belongs to. The engine's port is one for the whole machine,
// so on a machine shared by several users (fast user switching, a studio computer) another
// user's process can reach it: only the user who runs the engine is served.
//
// The operating system tells the owner of a loopback connection from its own socket tables:
// on Linux the kernel's table of TCP sockets (/proc/net/tcp and tcp6) names each socket's
// user; on Windows the TCP table names each connection's owning process, whose token names
// its user. Both are read once per connection, when it is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qv7 {

// An IPv4 endpoint; the engine listens on IPv4 only.
struct Endpoint4 {
  std::array<std::uint8_t, 4> address;
  std::uint16_t port;
};

// True when the connection from `peer` to `local` (both on this machine) belongs to a
// process of the user who runs this program. False when it belongs to another user. When
// its owner cannot be found: false on Linux, where the kernel always knows a live socket's
// owner; true on Windows, where the table has no process for some peers (under Wine, the
// programs that are not Windows ones).
bool peerIsOwnUser(const Endpoint4& peer, const Endpoint4& local);

// When a process of another user listens on 127.0.0.1:`port`: a short description of that
// user for a message ("uid 1001", or the account's name). Empty when the listener is ours,
// or when nobody listens there, or when it cannot be told.
std::optional<std::string> otherUserListening(std::uint16_t port);

}  // namespace qv7
