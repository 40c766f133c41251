#pragma once
// Name lookups through the system resolver. The resolver cannot be cancelled and may wait as long as
// a name server takes, so no lookup runs on a thread that anything else needs: each name being looked
// up has one thread of its own, every caller asking for that name meanwhile shares its answer, and each
// caller waits only as long as it is willing to. A name server that never answers holds one thread per
// name, and no other name waits behind it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace talv::network {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// The addresses of host with the given port, or the resolver's text; none when the limit passes
// first (the lookup runs on for whoever else waits on the name). A literal address is its own answer,
// at once.
boost::asio::awaitable<std::optional<std::expected<Endpoints, std::string>>> look_up_within(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit);

}  // namespace talv::network
