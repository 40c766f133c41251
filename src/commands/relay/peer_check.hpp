#pragma once
#include <boost/asio/ip/tcp.hpp>

namespace talv::relay {

// True only when the connection's other end belongs to the user running the relay. Any lookup
// failure counts as a stranger.
bool peer_is_own_user(const boost::asio::ip::tcp::socket& stream);

}  // namespace talv::relay
