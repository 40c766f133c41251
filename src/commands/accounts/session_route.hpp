#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account_config.hpp"

namespace talv::accounts {

// How a session reaches the network: no proxy, the upstream proxy itself, or a local relay that
// authenticates upstream.
enum class ProxyRoute { none, direct, relay };

// A proxy is used when enabled with a non-empty host; it goes through a relay only with both a
// non-empty user name and password.
ProxyRoute session_proxy_route(const std::optional<ProxyConfig>& proxy);

// "socks5://" for a type that lower-cases to "socks5", "http://" for every other; the host in its one
// form (proxy_host_for_url), the port as stored. The host is one that passed is_proxy_host.
std::string direct_proxy_url(const ProxyConfig& proxy);

// A relay speaks HTTP only for a type that lower-cases to "http"; every other type gets SOCKS5.
bool relay_speaks_http(std::string_view server_type);
std::string relay_proxy_url(bool http, std::uint16_t port);

}  // namespace talv::accounts
