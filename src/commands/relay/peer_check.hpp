#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>

namespace talv::relay {

// Says whether a freshly accepted connection may be served. Runs on the connection's own executor
// and must never block it: a slow answer holds up only its own connection.
using PeerCheck = std::function<boost::asio::awaitable<bool>(const boost::asio::ip::tcp::socket&)>;

// True only when the connection's other end belongs to the user running the relay. Any lookup
// failure counts as a stranger.
boost::asio::awaitable<bool> peer_is_own_user(const boost::asio::ip::tcp::socket& stream);

}  // namespace talv::relay
