#include "commands/accounts/session_route.hpp"

namespace talv::accounts {

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

ProxyRoute session_proxy_route(const std::optional<ProxyConfig>& proxy) {
  if (!proxy || !proxy->enabled || proxy->host.empty()) return ProxyRoute::none;
  if (non_empty(proxy->username) && non_empty(proxy->password)) return ProxyRoute::relay;
  return ProxyRoute::direct;
}

std::string direct_proxy_url(const ProxyConfig& proxy) {
  const std::string scheme = equals_ignoring_ascii_case(proxy.serverType, "socks5") ? "socks5" : "http";
  return scheme + "://" + proxy_host_for_url(proxy.host) + ":" + std::to_string(proxy.port);
}

bool relay_speaks_http(std::string_view server_type) { return equals_ignoring_ascii_case(server_type, "http"); }

std::string relay_proxy_url(bool http, std::uint16_t port) {
  return std::string(http ? "http://127.0.0.1:" : "socks5://127.0.0.1:") + std::to_string(port);
}

}  // namespace talv::accounts
