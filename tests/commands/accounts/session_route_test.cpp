#include "commands/accounts/session_route.hpp"

#include <gtest/gtest.h>

namespace talv::accounts {
namespace {

ProxyConfig proxy(std::string type, std::string host, std::optional<std::string> user,
                  std::optional<std::string> pass, bool enabled = true) {
  ProxyConfig p;
  p.enabled = enabled;
  p.serverType = std::move(type);
  p.host = std::move(host);
  p.port = 1080;
  p.username = std::move(user);
  p.password = std::move(pass);
  return p;
}

TEST(SessionRoute, RouteAndProxyUrlForEveryKindOfProxy) {
  struct Case {
    const char* what;
    std::optional<ProxyConfig> config;
    ProxyRoute route;
    std::string direct_url;  // for the direct route
    bool relay_http;         // for the relay route
  };
  const Case cases[] = {
      {"no proxy", std::nullopt, ProxyRoute::none, "", false},
      {"disabled", proxy("http", "h", "u", "p", false), ProxyRoute::none, "", false},
      {"empty host", proxy("http", "", "u", "p"), ProxyRoute::none, "", false},
      {"host of a space is a host", proxy("http", " ", std::nullopt, std::nullopt), ProxyRoute::direct, "http:// :1080", false},
      {"socks5 in capitals", proxy("SOCKS5", "h", std::nullopt, std::nullopt), ProxyRoute::direct, "socks5://h:1080", false},
      {"https is http when direct", proxy("https", "h", std::nullopt, std::nullopt), ProxyRoute::direct, "http://h:1080", false},
      {"socks4 is http when direct", proxy("socks4", "h", std::nullopt, std::nullopt), ProxyRoute::direct, "http://h:1080", false},
      {"empty type is http when direct", proxy("", "h", std::nullopt, std::nullopt), ProxyRoute::direct, "http://h:1080", false},
      {"user without password", proxy("socks5", "h", "u", ""), ProxyRoute::direct, "socks5://h:1080", false},
      {"password without user", proxy("http", "h", std::nullopt, "p"), ProxyRoute::direct, "http://h:1080", false},
      {"http relay", proxy("HtTp", "h", "u", "p"), ProxyRoute::relay, "", true},
      {"https relays over socks5", proxy("https", "h", "u", "p"), ProxyRoute::relay, "", false},
      {"socks5 relay", proxy("socks5", "h", "u", "p"), ProxyRoute::relay, "", false},
      {"empty type relays over socks5", proxy("", "h", " ", " "), ProxyRoute::relay, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_proxy_route(c.config), c.route);
    if (c.route == ProxyRoute::direct) { EXPECT_EQ(direct_proxy_url(*c.config), c.direct_url); }
    if (c.route == ProxyRoute::relay) { EXPECT_EQ(relay_speaks_http(c.config->serverType), c.relay_http); }
  }
  EXPECT_EQ(relay_proxy_url(true, 4321), "http://127.0.0.1:4321");
  EXPECT_EQ(relay_proxy_url(false, 65535), "socks5://127.0.0.1:65535");
}

}  // namespace
}  // namespace talv::accounts
