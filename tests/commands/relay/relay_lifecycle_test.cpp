#include "commands/relay/relay_lifecycle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <future>
#include <optional>
#include <vector>

#include "commands/relay/http_connect_codec.hpp"
#include "relay_test_kit.hpp"
#include "support/refused_proxy_hosts.hpp"
#include "splice_watch.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

const std::string established(connect_established);

// An HTTP upstream that grants every tunnel and echoes it.
std::function<void(tcp::socket&)> granting_echo_upstream() {
  return [](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    send(s, receive_all(s));
  };
}

// The same, echoing each piece as it comes, so a test can make a round trip through a tunnel.
std::function<void(tcp::socket&)> granting_streaming_echo_upstream() {
  return [](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    std::array<char, 4096> piece;
    for (boost::system::error_code ec;;) {
      const auto n = s.read_some(asio::buffer(piece), ec);
      if (ec) break;
      send(s, std::string_view(piece.data(), n));
    }
    s.shutdown(tcp::socket::shutdown_send);
  };
}

bool refuses_connections(std::uint16_t port, std::chrono::milliseconds within = 2s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  asio::io_context io;
  while (std::chrono::steady_clock::now() < deadline) {
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(loopback(port), ec);
    if (ec == asio::error::connection_refused) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A SOCKS5 greeting answered means the relay accepted and served the connection.
bool socks_relay_answers(tcp::socket& client) {
  send(client, bytes({5, 1, 0}));
  return receive(client, 2) == bytes({5, 0});
}

struct RelayLifecycleTest : ::testing::Test {
  Runtime runtime;
  asio::io_context io;
};

TEST(RelayKind, HttpInAnyCaseElseSocks5) {
  for (const char* type : {"http", "HTTP", "Http", "hTTp"}) EXPECT_EQ(relay_kind_for(type), RelayKind::http_connect);
  for (const char* type : {"socks5", "https", "", "socks", "http "}) EXPECT_EQ(relay_kind_for(type), RelayKind::socks5);
}

// The relay takes the hosts a saved account takes: the system resolver would stop at a NUL or a space
// and look up another name.
TEST_F(RelayLifecycleTest, AHostNoUrlCouldHoldStartsNoRelay) {
  for (const auto& host : test::refused_proxy_hosts()) {
    for (const char* type : {"http", "socks5"}) {
      SCOPED_TRACE(host + " as " + type);
      auto proxy = proxy_at(closed_port(), "u", "p", type);
      proxy.host = host;
      auto relay = start_local_relay(runtime.executor(), proxy);
      ASSERT_FALSE(relay) << "started on port " << relay->port;
      EXPECT_EQ(relay.error(), std::string(bad_proxy_host_error));
    }
  }
}

TEST_F(RelayLifecycleTest, StopFromAnotherThreadClosesThePortButNotTheTunnel) {
  ScriptedPeer upstream(granting_echo_upstream());
  auto relay = start_local_relay(runtime.executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay) << relay.error();
  auto client = connect_to(io, relay->port);
  send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(client, established.size()), established);

  std::thread([handle = std::move(relay->handle)]() mutable { handle.fire(); }).join();
  EXPECT_TRUE(refuses_connections(relay->port));

  send(client, "still flowing");
  client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(client), "still flowing");
}

TEST_F(RelayLifecycleTest, DroppedOrReplacedHandleStopsItsRelayOnly) {
  auto first = start_local_relay(runtime.executor(), proxy_at(closed_port(), "u", "p", "socks5"));
  auto second = start_local_relay(runtime.executor(), proxy_at(closed_port(), "u", "p", "socks5"));
  auto third = start_local_relay(runtime.executor(), proxy_at(closed_port(), "u", "p", "socks5"));
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(first->port, second->port);

  first->handle = std::move(third->handle);  // like a newer relay stored under the same account
  EXPECT_TRUE(refuses_connections(first->port));
  auto to_second = connect_to(io, second->port);
  EXPECT_TRUE(socks_relay_answers(to_second));
  auto to_third = connect_to(io, third->port);
  EXPECT_TRUE(socks_relay_answers(to_third));

  { [[maybe_unused]] auto dropped = std::move(second->handle); }
  EXPECT_TRUE(refuses_connections(second->port));
  first->handle.fire();
  EXPECT_TRUE(refuses_connections(third->port));
  first->handle.fire();  // a second send does nothing
}

TEST_F(RelayLifecycleTest, RelayKeepsTheProxyRecordItWasGiven) {
  ScriptedPeer upstream(granting_echo_upstream());
  auto proxy = proxy_at(upstream.port());
  auto relay = start_local_relay(runtime.executor(), proxy);
  ASSERT_TRUE(relay);
  proxy.port = closed_port();  // a later edit of the account
  auto client = connect_to(io, relay->port);
  send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(receive(client, established.size()), established);
}

TEST_F(RelayLifecycleTest, BadConnectionsFailAloneAndLeakNoDescriptors) {
  ScriptedPeer upstream(granting_streaming_echo_upstream());
  auto relay = start_local_relay(runtime.executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay);
  auto good = connect_to(io, relay->port);
  send(good, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(good, established.size()), established);
  send(good, "round trip");  // by its end each direction of the tunnel holds whatever it needs
  ASSERT_EQ(receive(good, 10), "round trip");
  const auto before = open_descriptor_count();  // the contexts' own descriptors exist by now
  {
    std::vector<tcp::socket> bad;
    for (int i = 0; i < 200; ++i) {
      bad.push_back(connect_to(io, relay->port));
      send(bad.back(), i % 2 ? std::string(16385, 'x') : "GET / HTTP/1.1\r\n\r\n");
    }
    for (auto& socket : bad) EXPECT_EQ(receive_all(socket), "");
  }
  // Tasks end on other threads; give them a moment to close what they held.
  for (int i = 0; i < 200 && open_descriptor_count() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptor_count(), before);

  send(good, "the good tunnel");
  good.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receive_all(good), "the good tunnel");
  upstream.finish();
}

TEST_F(RelayLifecycleTest, TwoThousandHalfOpenConnectionsLeaveOtherTunnelsWorking) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 4400u) << "the hard limit is too low for this test";

  ScriptedPeer upstream(granting_echo_upstream());
  auto http = start_local_relay(runtime.executor(), proxy_at(upstream.port()));
  auto socks = start_local_relay(runtime.executor(), proxy_at(closed_port(), "u", "p", "socks5"));
  ASSERT_TRUE(http && socks);
  auto warm_up = connect_to(io, socks->port);
  ASSERT_TRUE(socks_relay_answers(warm_up));  // stays open, so its descriptors are in both counts
  const auto before = open_descriptor_count();
  {
    std::vector<tcp::socket> hanging;
    for (int i = 0; i < 1000; ++i) {
      hanging.push_back(connect_to(io, http->port));
      send(hanging.back(), "CONNECT a.test:1 HTTP/1.1\r\nX-Slow: ");  // a head that never ends
      hanging.push_back(connect_to(io, socks->port));
      send(hanging.back(), bytes({5, 2, 0}));  // a greeting one method short
    }
    auto good = connect_to(io, http->port);
    send(good, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(receive(good, established.size()), established);
    send(good, "through the crowd");
    good.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(receive_all(good), "through the crowd");
    auto another = connect_to(io, socks->port);
    EXPECT_TRUE(socks_relay_answers(another));
  }
  for (int i = 0; i < 300 && open_descriptor_count() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptor_count(), before);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// Holds the first connection's owner lookup on its thread, as a lookup stuck in the kernel would, until
// released or until it gives up after `limit`.
struct HeldFirstLookup {
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> gave_up{false};

  PeerCheck check(std::chrono::seconds limit) {
    return [this, limit](const tcp::socket& stream) -> asio::awaitable<bool> {
      if (calls++ == 0) {
        entered.set_value();
        if (released.wait_for(limit) != std::future_status::ready) gave_up = true;
      }
      co_return co_await peer_is_own_user(stream);
    };
  }
};

// Sends `size` bytes through a tunnel to the echoing upstream, ends its sending side and reads the echo.
bool echoes(tcp::socket& tunnel, std::size_t size) {
  const std::string data(size, 'e');
  std::thread writer([&] {
    send(tunnel, data);
    tunnel.shutdown(tcp::socket::shutdown_send);
  });
  const auto back = receive_all(tunnel);
  writer.join();
  return back == data;
}

TEST_F(RelayLifecycleTest, TunnelsOfOneRelayProgressInParallel) {
  // Splice calls pass through the test, so that the stalled tunnel's copy can be held on its thread
  // the moment its upstream stops taking bytes, as a step slowed in the kernel would hold it.
  SpliceWatchRuntime watched;
  if (!watched.ready()) GTEST_SKIP() << "seccomp traps are not available here";
  watched.counts.hold_first_full_write = true;
  // The upstream's first tunnel never reads; the others echo.
  std::optional<tcp::socket> stalled;
  std::atomic<int> upstream_connections{0};
  ScriptedPeer upstream(
      [&](tcp::socket& s) {
        receive_head(s);
        send(s, "HTTP/1.1 200 OK\r\n\r\n");
        if (upstream_connections++ == 0) {
          stalled.emplace(std::move(s));
          return;
        }
        send(s, receive_all(s));
      },
      3);
  HeldFirstLookup held;
  auto relay = start_local_relay(watched.executor(), proxy_at(upstream.port()), held.check(8s));
  ASSERT_TRUE(relay);

  auto waiting = connect_to(io, relay->port);
  ASSERT_EQ(held.entered.get_future().wait_for(10s), std::future_status::ready);

  auto blocked = connect_to(io, relay->port);
  send(blocked, "CONNECT stalled.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(blocked, established.size()), established);
  // Fill every buffer between this client and the upstream that does not read.
  blocked.non_blocking(true);
  const std::string chunk(1 << 16, 's');
  std::size_t pushed = 0;
  for (int quiet = 0; quiet < 20; std::this_thread::sleep_for(5ms)) {
    boost::system::error_code ec;
    const auto n = blocked.write_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block) ++quiet; else if (ec) break; else pushed += n, quiet = 0;
  }
  EXPECT_GT(pushed, 1u << 16);
  for (int i = 0; i < 300 && !watched.counts.held; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watched.counts.held) << "the stalled tunnel never found its upstream full";

  auto flowing = connect_to(io, relay->port);
  send(flowing, "CONNECT flowing.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(flowing, established.size()), established);
  EXPECT_TRUE(echoes(flowing, 4u << 20));
  EXPECT_FALSE(held.gave_up) << "the other tunnel waited for a lookup held up on another connection";
  EXPECT_FALSE(watched.counts.gave_up) << "the other tunnel waited for the stalled tunnel's copy";
  watched.counts.release = true;

  held.release.set_value();
  send(waiting, "CONNECT late.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(receive(waiting, established.size()), established);
  EXPECT_TRUE(echoes(waiting, 1u << 16));
  upstream.finish();
  stalled.reset();  // the stalled tunnel now ends with a write error on the relay's side
  blocked.non_blocking(false);
  EXPECT_EQ(receive_all(blocked), "");
}

TEST_F(RelayLifecycleTest, AcceptBacksOffWhenOutOfDescriptorsAndRecovers) {
  auto relay = start_local_relay(runtime.executor(), proxy_at(closed_port(), "u", "p", "socks5"));
  ASSERT_TRUE(relay);
  // One connection served first, so the sanitizers have checked the loop's calls before the window.
  auto first = connect_to(io, relay->port);
  ASSERT_TRUE(socks_relay_answers(first));
  std::vector<tcp::socket> waiting;
  for (int i = 0; i < 3; ++i) waiting.emplace_back(io).open(tcp::v4());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = open_descriptor_count() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<tcp::socket> fillers;  // take every free number below the limit, holes included
  for (boost::system::error_code ec; !ec;) fillers.emplace_back(io).open(tcp::v4(), ec);
  for (auto& socket : waiting) socket.connect(loopback(relay->port));  // needs no new descriptor
  std::this_thread::sleep_for(300ms);                                   // accept fails with EMFILE meanwhile
  fillers.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  for (auto& socket : waiting) EXPECT_TRUE(socks_relay_answers(socket));
  auto later = connect_to(io, relay->port);
  EXPECT_TRUE(socks_relay_answers(later));
}

}  // namespace
}  // namespace talv::relay
