#pragma once
// Which local user owns the other end of a loopback TCP connection.
#include <array>
#include <cstdint>

#include "core/result.hpp"

namespace talv::platform {

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // network order
  std::uint16_t port = 0;
};

// The user id owning the TCP socket bound to `socket_end` and connected to `remote_end`. Asks the
// kernel through sock_diag netlink (one exact lookup); falls back to /proc/net/tcp.
Result<std::uint32_t> tcp_socket_owner(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end);

// The two ways on their own. The sock_diag lookup never waits; reading /proc/net/tcp takes time in
// proportion to the host's connections, so callers on a shared thread run it elsewhere.
Result<std::uint32_t> tcp_socket_owner_by_sock_diag(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end);
Result<std::uint32_t> tcp_socket_owner_by_proc_net_tcp(Ipv4Endpoint socket_end, Ipv4Endpoint remote_end);

std::uint32_t current_user_id();

}  // namespace talv::platform
