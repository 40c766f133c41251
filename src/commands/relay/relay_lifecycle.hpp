#pragma once
// Starting and stopping a local relay: a loopback listener whose accept loop runs until its
// RelayHandle fires or is dropped, one task per accepted connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/account_config.hpp"
#include "commands/relay/peer_check.hpp"
#include "commands/relay/relay_handle.hpp"
#include "core/result.hpp"

namespace talv::relay {

enum class RelayKind { http_connect, socks5 };

// "http" in any letter case gives the HTTP CONNECT relay; anything else the SOCKS5 relay.
RelayKind relay_kind_for(std::string_view server_type);

struct StopState;

// The loop's half of the one-shot stop channel.
struct StopReceiver {
  std::shared_ptr<StopState> state;
};

struct StopChannel {
  RelayHandle sender;
  StopReceiver receiver;
};

// Firing the sender (from any thread) posts the stop to `loop_executor`, where the loop runs.
StopChannel make_stop_channel(boost::asio::any_io_executor loop_executor);

// The accept loops. Each must run on the executor its stop channel was made for; each connection
// runs on a strand of its own, made from the runtime underneath the loop's strand.
boost::asio::awaitable<void> serve_http_relay(boost::asio::ip::tcp::acceptor listener,
                                              std::shared_ptr<const ProxyConfig> proxy, StopReceiver stop,
                                              PeerCheck peer_check = peer_is_own_user);
boost::asio::awaitable<void> serve_socks5_relay(boost::asio::ip::tcp::acceptor listener,
                                                std::shared_ptr<const ProxyConfig> proxy, StopReceiver stop,
                                                PeerCheck peer_check = peer_is_own_user);

struct StartedRelay {
  std::uint16_t port = 0;  // on 127.0.0.1
  RelayHandle handle;
};

// Binds 127.0.0.1:0 and spawns the loop of the kind that `upstream.serverType` chooses. The relay
// runs while the returned handle lives; the error is the bind's system text, or bad_proxy_host_error
// for a host no account may hold. The upstream is dialled by its host's one form (proxy_host_form).
// Only connections that `peer_check` admits are served (tests put a slow check in its place).
Result<StartedRelay> start_local_relay(boost::asio::any_io_executor executor, ProxyConfig upstream,
                                       PeerCheck peer_check = peer_is_own_user);

}  // namespace talv::relay
