#pragma once
// One connection of an HTTP relay: a CONNECT from the web view, re-asked upstream with Basic credentials.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "core/account_config.hpp"
#include "core/result.hpp"

namespace talv::relay {

// Success once the tunnel has run to its end, or the error text of the failed step.
boost::asio::awaitable<Result<void>> handle_http_connect(boost::asio::ip::tcp::socket client,
                                                         std::shared_ptr<const ProxyConfig> proxy);

}  // namespace talv::relay
