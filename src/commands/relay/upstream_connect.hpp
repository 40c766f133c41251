#pragma once
// Connecting to an upstream proxy by name or address under one time limit.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace talv::relay {

inline constexpr std::chrono::seconds upstream_connect_limit{10};

struct ConnectFailure {
  bool timed_out = false;
  std::string text;  // the system's error text when not timed out
};

// Looks the name up off the runtime's threads (network::look_up_within: a name that never answers
// holds up no other name), then tries each address in turn. The limit covers the lookup and every
// attempt.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ConnectFailure>> connect_with_limit(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit = upstream_connect_limit);

}  // namespace talv::relay
