/*
 * Decides whether an accepted connection comes from the user running the relay. Both socket ends
 * must be IPv4. It first asks tcp_socket_owner_by_sock_diag for the owner of the peer's socket.
 * Only when that gives nothing does it run tcp_socket_owner_by_proc_net_tcp on the blocking pool,
 * and it then compares the owner with current_user_id.
 */
#include "commands/relay/peer_check.hpp"

#include "commands/relay/blocking_pool.hpp"
#include "platform/peer_owner.hpp"

namespace talv::relay {

boost::asio::awaitable<bool> peer_is_own_user(const boost::asio::ip::tcp::socket& stream) {
  boost::system::error_code ec;
  const auto remote = stream.remote_endpoint(ec);
  if (ec || !remote.address().is_v4()) co_return false;
  const auto local = stream.local_endpoint(ec);
  if (ec || !local.address().is_v4()) co_return false;
  // The peer's socket is bound to our remote end and connected to our local end.
  const platform::Ipv4Endpoint peer_end{remote.address().to_v4().to_bytes(), remote.port()};
  const platform::Ipv4Endpoint our_end{local.address().to_v4().to_bytes(), local.port()};
  auto owner = platform::tcp_socket_owner_by_sock_diag(peer_end, our_end);
  if (!owner) {
    auto scanned = co_await on_blocking_pool(&platform::tcp_socket_owner_by_proc_net_tcp, peer_end, our_end);
    // If the wait ends with an error, the result is nullopt and the peer is treated as a stranger.
    if (!scanned) co_return false;
    owner = std::move(*scanned);
  }
  co_return owner && *owner == platform::current_user_id();
}

}  // namespace talv::relay
