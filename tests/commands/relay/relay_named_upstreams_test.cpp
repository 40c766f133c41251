// The relays with their upstream named as users name it: the literal address, "localhost", a LAN
// name and one longer than std::string's inline buffer, against real proxies of both kinds, several
// tunnels at once. A name that resolves nowhere fails the tunnel with the resolver's text.
#include <gtest/gtest.h>

#include <thread>

#include "commands/relay/http_connect.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "commands/relay/socks5.hpp"
#include "commands/relay/socks5_codec.hpp"
#include "relay_test_kit.hpp"
#include "support/dante_fixture.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/named_hosts.hpp"
#include "support/refused_proxy_hosts.hpp"
#include "support/squid_fixture.hpp"
#include "support/tcp_echo_server.hpp"
#include "support/tinyproxy_fixture.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

// Each relay in the first test is driven by this many clients at once, one thread each.
constexpr int parallel_tunnels = 4;

// One tunnel to the echo target through the relay at `relay_port`: "" when the bytes came back, else
// what went wrong.
std::string tunnel_echoes(bool http, std::uint16_t relay_port, std::uint16_t echo_port, int n) {
  // Each call builds its own io_context, so the client threads share no I/O state and never run
  // each other's handlers.
  asio::io_context io;
  auto tunnel = connect_to(io, relay_port);
  if (http) {
    send(tunnel, "CONNECT 127.0.0.1:" + std::to_string(echo_port) + " HTTP/1.1\r\n\r\n");
    // 39 is the exact length of the expected reply: 13 bytes for "HTTP/1.1 200 ", 22 for
    // "Connection Established" and 4 for the blank line. receive_within gives up after 15s, so a
    // stalled relay returns short text instead of hanging the thread.
    const auto reply = receive_within(tunnel, 39, 15s);
    if (reply != "HTTP/1.1 200 Connection Established\r\n\r\n") return "CONNECT answered \"" + reply + "\"";
  } else {
    // The echo port goes high byte first. For example, 40000 becomes 156 then 64.
    send(tunnel, bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, echo_port >> 8, echo_port & 0xff}));
    const auto reply = receive_within(tunnel, 12, 15s);
    // The reply is binary, so only its length goes into the message.
    if (reply != bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0})) return "SOCKS5 answered " + std::to_string(reply.size()) + " bytes";
  }
  // 64 << 10 is 65536 bytes. Each byte is i * 31 + n, so tunnel n = 2 starts 2, 33, 64. Bytes
  // crossed between parallel tunnels would then show up as a mismatch.
  std::string payload(64 << 10, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + n);
  send(tunnel, payload);
  // An empty string means success, which is what the caller's EXPECT_EQ against "" checks.
  const auto echoed = receive_within(tunnel, payload.size(), 15s);
  return echoed == payload ? "" : "echo gave " + std::to_string(echoed.size()) + " bytes, not the same";
}

TEST(RelayNamedUpstreams, EachKindCarriesParallelTunnelsWhateverTheUpstreamIsCalled) {
  TALV_WITH_NAMED_HOSTS();
  Runtime runtime;
  test::TcpEchoServer echo;
  // The password holds a colon, a space and a non-ASCII letter, and every relay below must carry
  // it to its upstream intact.
  const std::string user = "relayuser", password = "pa:ss wörd";
  auto squid = test::start_squid(user, password);
  ASSERT_TRUE(squid) << squid.error();
  auto tinyproxy = test::start_tinyproxy(user, "tinysecret");
  ASSERT_TRUE(tinyproxy) << tinyproxy.error();
  auto open_tinyproxy = test::start_tinyproxy("", "");
  ASSERT_TRUE(open_tinyproxy) << open_tinyproxy.error();
  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  // Dante is started with the password only. Its user name comes back from the fixture as
  // (*dante)->username.
  auto dante = test::start_dante(password);
  ASSERT_TRUE(dante) << dante.error();

  struct Upstream {
    const char* name;
    std::string type;
    std::uint16_t port;
    std::optional<std::string> user, password;
  };
  const Upstream upstreams[] = {
      {"squid", "http", (*squid)->port, user, password},
      {"tinyproxy", "HTTP", (*tinyproxy)->port, user, "tinysecret"},
      {"tinyproxy without credentials", "http", (*open_tinyproxy)->port, std::nullopt, std::nullopt},
      {"microsocks", "socks5", (*microsocks)->port, user, password},
      {"dante", "socks5", (*dante)->port, (*dante)->username, password},
  };
  // And the LAN name typed in other forms: the relay dials its one form, not the text as typed.
  auto names = test::loopback_upstream_names;
  // The typed forms go after the loopback names, so every upstream is also tried under each of
  // them.
  for (const auto& typed : test::other_forms_of_proxy_lan()) names.push_back(typed);
  // Every upstream is paired with every name, and each pair gets a fresh relay.
  for (const auto& upstream : upstreams) {
    for (const auto& host : names) {
      SCOPED_TRACE(std::string(upstream.name) + " as " + host);
      auto relay = start_local_relay(runtime.executor(),
                                     ProxyConfig{true, upstream.type, host, upstream.port, upstream.user, upstream.password});
      ASSERT_TRUE(relay) << relay.error();
      // Only the exact text "socks5" selects the SOCKS5 path, so tinyproxy's "HTTP" still sends
      // CONNECT.
      const bool http = upstream.type != "socks5";
      // Each thread writes only its own slot. The slots are read after the joins, so no lock is
      // needed.
      std::string outcomes[parallel_tunnels];
      std::vector<std::thread> clients;
      for (int n = 0; n < parallel_tunnels; ++n)
        clients.emplace_back([&, n] { outcomes[n] = tunnel_echoes(http, relay->port, echo.port(), n); });
      for (auto& client : clients) client.join();
      // EXPECT rather than ASSERT, so every failing tunnel is reported, not only the first.
      for (int n = 0; n < parallel_tunnels; ++n) EXPECT_EQ(outcomes[n], "") << "tunnel " << n;
    }
  }
}

TEST(RelayNamedUpstreams, ANameThatResolvesNowhereFailsWithTheResolversText) {
  TALV_WITH_NAMED_HOSTS();
  Runtime runtime;
  asio::io_context io;
  // Nothing listens on this port. The unknown host name should fail in resolution before any
  // connect is tried.
  const std::uint16_t port = closed_port();
  const std::string unresolved = "Host not found (non-authoritative), try again later";

  ProxyConfig named = proxy_at(port, "u", "p", "http");
  named.host = test::unknown_name;
  auto http = start_handler(runtime, io, handle_http_connect, named);
  send(http.client, "CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n");
  // The client gets no bytes before the close. The failure is visible only in the handler's
  // outcome.
  EXPECT_EQ(receive_all(http.client), "");
  EXPECT_EQ(http.outcome().error(), "连接远程 HTTP 代理失败: " + unresolved);

  // The same unresolvable config is reused with only the type changed, so both handlers are
  // checked against the same name.
  named.serverType = "socks5";
  auto socks = start_handler(runtime, io, handle_socks5_client, named);
  send(socks.client, bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
  // Unlike the HTTP handler, the SOCKS5 handler answers its client before closing, with
  // rep_host_unreachable in the reply.
  EXPECT_EQ(receive_all(socks.client), bytes({5, 0, 5, rep_host_unreachable, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(socks.outcome().error(), "连接远程节点失败: " + unresolved);
}

}  // namespace
}  // namespace talv::relay
