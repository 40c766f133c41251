#pragma once
// One connection of a SOCKS5 relay: no authentication towards the web view, user name and password
// towards the node; the target is passed on as the web view sent it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

#include "core/account_config.hpp"
#include "commands/relay/upstream_connect.hpp"
#include "core/result.hpp"

namespace talv::relay {

boost::asio::awaitable<Result<void>> handle_socks5_client(boost::asio::ip::tcp::socket client,
                                                          std::shared_ptr<const ProxyConfig> proxy);

// Writes 05 REP 00 01 0.0.0.0:0; success or the write error's own text.
boost::asio::awaitable<Result<void>> send_socks_reply(boost::asio::ip::tcp::socket& client, std::uint8_t rep);

boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ConnectFailure>> connect_node(
    std::string host, std::uint16_t port);

}  // namespace talv::relay
