#include "commands/relay/peer_check.hpp"

#include "platform/peer_owner.hpp"

namespace talv::relay {

bool peer_is_own_user(const boost::asio::ip::tcp::socket& stream) {
  boost::system::error_code ec;
  const auto remote = stream.remote_endpoint(ec);
  if (ec || !remote.address().is_v4()) return false;
  const auto local = stream.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return false;
  // The peer's socket is bound to our remote end and connected to our local end.
  const platform::Ipv4Endpoint peer_end{remote.address().to_v4().to_bytes(), remote.port()};
  const platform::Ipv4Endpoint our_end{local.address().to_v4().to_bytes(), local.port()};
  const auto owner = platform::tcp_socket_owner(peer_end, our_end);
  return owner && *owner == platform::current_user_id();
}

}  // namespace talv::relay
