// Real upstream proxies and real curl through the relays, all on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "commands/relay/http_connect.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "commands/relay/socks5.hpp"
#include "relay_test_kit.hpp"
#include "support/dante_fixture.hpp"
#include "support/https_target_fixture.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/squid_fixture.hpp"
#include "support/tcp_echo_server.hpp"
#include "support/tinyproxy_fixture.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

// All peers except tinyproxy share these credentials, so one relay config fits squid, microsocks
// and dante.
const std::string user = "relayuser";
const std::string password = "pa:ss wörd";

// curl's status code for the HTTPS target, or its exit code when it failed.
std::string curl_status(const std::vector<std::string>& proxy_args, std::uint16_t target_port,
                        const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  // -k accepts the target's certificate and -m 20 caps the whole transfer. The body goes to
  // /dev/null and -w prints only the status, so success reads exactly "200".
  for (const char* a : {"curl", "-sS", "-k", "-m", "20", "-o", "/dev/null", "-w", "%{http_code}"}) argv.push_back(a);
  argv.insert(argv.end(), proxy_args.begin(), proxy_args.end());
  argv.push_back("https://127.0.0.1:" + std::to_string(target_port) + "/");
  // The 30s process limit sits above curl's own 20s, so curl normally reports the timeout itself.
  const auto run = test::run_process(argv, 30);
  // "curl exit N" never equals "200", so EXPECT_NE passes both on a refused status and on a failed
  // run.
  if (run.exit_code != 0) return "curl exit " + std::to_string(run.exit_code);
  return run.output;
}

std::vector<std::string> through_http_relay(std::uint16_t port) {
  // --proxytunnel makes curl send CONNECT to the relay and speak TLS through the tunnel.
  return {"--proxytunnel", "--proxy", "http://127.0.0.1:" + std::to_string(port)};
}

std::vector<std::string> through_socks_relay(std::uint16_t port) {
  // socks5h hands the host to the proxy rather than resolving it in curl.
  return {"--proxy", "socks5h://127.0.0.1:" + std::to_string(port)};
}

// Sends `size` pseudo-random bytes and checks that the same bytes come back, both directions at
// once with at most `window` bytes in flight. (microsocks copies with blocking writes: against an
// echo it deadlocks once both directions' socket buffers are full, so it gets a small window.)
void expect_echoed_exactly(tcp::socket& tunnel, std::size_t size, std::size_t window) {
  // received is shared by the reader on this thread and the writer thread, and it drives the
  // writer's throttle.
  std::atomic<std::size_t> received{0};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    // The writer seeds its generator with 7, like the reader. Both draw a full 16384-word
    // (65536-byte) chunk per step, so the reader regenerates exactly the bytes sent, even when the
    // last chunk is written short.
    std::mt19937 pattern(7);
    std::vector<std::uint32_t> chunk(16384);
    for (std::size_t sent = 0; sent < size && !failed; sent += chunk.size() * 4) {
      while (sent - received > window && !failed) std::this_thread::sleep_for(50us);
      for (auto& word : chunk) word = pattern();
      boost::system::error_code ec;
      asio::write(tunnel, asio::buffer(chunk.data(), std::min(chunk.size() * 4, size - sent)), ec);
      // A write error simply ends the writer. The reader then sees a short read and marks the
      // failure.
      if (ec) return;
    }
  });
  std::mt19937 pattern(7);
  std::vector<std::uint32_t> expected(16384), got(16384);
  while (received < size) {
    const std::size_t want = std::min(expected.size() * 4, size - received);
    for (auto& word : expected) word = pattern();
    boost::system::error_code ec;
    const auto n = asio::read(tunnel, asio::buffer(got.data(), want), ec);
    // Either a short read (close or error) or different content fails the run.
    if (n != want || std::memcmp(got.data(), expected.data(), want) != 0) {
      failed = true;
      break;
    }
    received += n;
  }
  if (failed) tunnel.shutdown(tcp::socket::shutdown_both);  // unblocks the writer
  writer.join();
  EXPECT_FALSE(failed) << "mismatch or short read after " << received << " bytes";
  // Only now: squid and microsocks close the whole tunnel on the first end of stream, so an
  // earlier half-close could cut the echo short.
  boost::system::error_code ignored;
  // After the half-close, the echo's side must close with nothing left over. Extra or duplicated
  // bytes would make receive_all non-empty.
  tunnel.shutdown(tcp::socket::shutdown_send, ignored);
  EXPECT_EQ(receive_all(tunnel), "");
}

// Each test gets a four-thread relay runtime, a blocking io_context for its own sockets and a
// fresh HTTPS target. An ASSERT failing in SetUp stops the test before its body runs.
struct RealPeersTest : ::testing::Test {
  Runtime runtime;
  asio::io_context io;
  std::unique_ptr<test::HttpsTargetFixture> https;

  void SetUp() override {
    auto started = test::start_https_target();
    ASSERT_TRUE(started) << started.error();
    https = std::move(*started);
  }
};

TEST_F(RealPeersTest, CurlThroughTheHttpRelayViaSquidAndTinyproxy) {
  auto squid = test::start_squid(user, password);
  ASSERT_TRUE(squid) << squid.error();
  auto tinyproxy = test::start_tinyproxy(user, "tinysecret");  // tinyproxy's config cannot hold a blank
  ASSERT_TRUE(tinyproxy) << tinyproxy.error();
  // Each upstream is tried through a relay with the right secret, which must give 200, and one
  // with "wrong", which must not.
  for (auto [name, port, secret] : {std::tuple{"squid", (*squid)->port, password},
                                    std::tuple{"tinyproxy", (*tinyproxy)->port, std::string("tinysecret")}}) {
    SCOPED_TRACE(name);
    auto relay = start_local_relay(runtime.executor(), proxy_at(port, user, secret, "HTTP"));
    ASSERT_TRUE(relay) << relay.error();
    EXPECT_EQ(curl_status(through_http_relay(relay->port), https->port), "200");

    auto wrong = start_local_relay(runtime.executor(), proxy_at(port, user, "wrong", "http"));
    ASSERT_TRUE(wrong);
    EXPECT_NE(curl_status(through_http_relay(wrong->port), https->port), "200");
  }
}

TEST_F(RealPeersTest, WrongPasswordFailsWithTheUpstreamsStatusLine) {
  auto squid = test::start_squid(user, password);
  ASSERT_TRUE(squid) << squid.error();
  auto run = start_handler(runtime, io, handle_http_connect, proxy_at((*squid)->port, user, "wrong"));
  send(run.client, "CONNECT 127.0.0.1:" + std::to_string(https->port) + " HTTP/1.1\r\n\r\n");
  // The client only sees the connection close. The upstream's 407 status line ends up in the
  // handler's error instead.
  EXPECT_EQ(receive_all(run.client), "");
  EXPECT_EQ(run.outcome().error(), "上游 CONNECT 被拒绝: HTTP/1.1 407 Proxy Authentication Required");

  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  auto socks = start_handler(runtime, io, handle_socks5_client, proxy_at((*microsocks)->port, user, "wrong", "socks5"));
  send(socks.client, bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
  // The SOCKS client gets a failure reply, and the outcome names the rejected credentials.
  EXPECT_EQ(receive_all(socks.client), bytes({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(socks.outcome().error(), "节点账号或密码被拒绝");
}

TEST_F(RealPeersTest, CurlThroughTheSocks5RelayViaMicrosocksAndDante) {
  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  auto relay = start_local_relay(runtime.executor(), proxy_at((*microsocks)->port, user, password, "socks5"));
  ASSERT_TRUE(relay) << relay.error();
  EXPECT_EQ(curl_status(through_socks_relay(relay->port), https->port), "200");
  auto wrong = start_local_relay(runtime.executor(), proxy_at((*microsocks)->port, user, "wrong", "socks5"));
  ASSERT_TRUE(wrong);
  EXPECT_NE(curl_status(through_socks_relay(wrong->port), https->port), "200");

  auto dante = test::start_dante(password);
  ASSERT_TRUE(dante) << dante.error();
  auto via_dante = start_local_relay(runtime.executor(), proxy_at((*dante)->port, (*dante)->username, password, "socks5"));
  ASSERT_TRUE(via_dante);
  EXPECT_EQ(curl_status(through_socks_relay(via_dante->port), https->port), "200");
  // "x" is simply a wrong password, so this relay must not give 200.
  auto wrong_dante = start_local_relay(runtime.executor(), proxy_at((*dante)->port, (*dante)->username, "x", "socks5"));
  ASSERT_TRUE(wrong_dante);
  EXPECT_NE(curl_status(through_socks_relay(wrong_dante->port), https->port), "200");
}

TEST_F(RealPeersTest, HundredMegabytesBothWaysByteExact) {
  test::TcpEchoServer echo;
  auto squid = test::start_squid(user, password);
  ASSERT_TRUE(squid) << squid.error();
  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  // 100 << 20 is 104857600 bytes, which is 1600 chunks of 64 KiB.
  constexpr std::size_t size = 100u << 20;

  auto http_relay = start_local_relay(runtime.executor(), proxy_at((*squid)->port, user, password, "http"));
  ASSERT_TRUE(http_relay);
  auto http_tunnel = connect_to(io, http_relay->port);
  send(http_tunnel, "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
  // A blocking receive with no deadline; a relay that never answers would block here.
  ASSERT_EQ(receive(http_tunnel, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
  // A window equal to the size turns throttling off on the squid path.
  expect_echoed_exactly(http_tunnel, size, size);

  auto socks_relay = start_local_relay(runtime.executor(), proxy_at((*microsocks)->port, user, password, "socks5"));
  ASSERT_TRUE(socks_relay);
  auto socks_tunnel = connect_to(io, socks_relay->port);
  send(socks_tunnel, bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, echo.port() >> 8, echo.port() & 0xff}));
  ASSERT_EQ(receive(socks_tunnel, 12), bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  // 256 KiB keeps microsocks below the deadlock described above expect_echoed_exactly.
  expect_echoed_exactly(socks_tunnel, size, 256u << 10);
}

TEST_F(RealPeersTest, ClientsOfAnotherUserAreTurnedAway) {
  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  auto squid = test::start_squid(user, password);
  ASSERT_TRUE(squid) << squid.error();
  auto socks_relay = start_local_relay(runtime.executor(), proxy_at((*microsocks)->port, user, password, "socks5"));
  auto http_relay = start_local_relay(runtime.executor(), proxy_at((*squid)->port, user, password, "http"));
  ASSERT_TRUE(socks_relay && http_relay);
  // setpriv reruns curl as nobody/nogroup with no supplementary groups. The test expects both
  // relays to refuse that client.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  EXPECT_NE(curl_status(through_socks_relay(socks_relay->port), https->port, as_nobody), "200");
  EXPECT_NE(curl_status(through_http_relay(http_relay->port), https->port, as_nobody), "200");
  // The relays go on serving their own user.
  EXPECT_EQ(curl_status(through_socks_relay(socks_relay->port), https->port), "200");
  EXPECT_EQ(curl_status(through_http_relay(http_relay->port), https->port), "200");
}

// The peers above run beside other tests' peers: each must come up however many start at once.
TEST(RealPeerStarts, PeersStartedTogetherAllComeUpOnPortsNoOutgoingConnectionCanTake) {
  // The file holds two numbers, for example "32768 60999". Only the first, the start of the
  // ephemeral range, is read.
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned ephemeral_start = 0;
  ASSERT_TRUE(range >> ephemeral_start);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Result<std::unique_ptr<test::SquidFixture>>> squids;
    // The vector is filled with failures before any thread starts. It is never resized while
    // threads run, so each thread's reference to its own slot stays valid.
    for (int i = 0; i < 8; ++i) squids.emplace_back(fail("not started"));
    std::vector<std::thread> starting;
    // Eight squids start at once, to show that concurrent starts neither fail nor collide.
    for (auto& squid : squids) starting.emplace_back([&squid] { squid = test::start_squid(user, password); });
    for (auto& thread : starting) thread.join();
    std::set<std::uint16_t> ports;
    for (const auto& squid : squids) {
      ASSERT_TRUE(squid) << squid.error();
      // A port below the ephemeral start cannot be taken by an outgoing connection's automatically
      // chosen local port.
      EXPECT_LT((*squid)->port, ephemeral_start);
      ports.insert((*squid)->port);
    }
    // The set drops duplicates, so its size equals 8 only if every squid got a distinct port.
    EXPECT_EQ(ports.size(), squids.size());
  }
}

}  // namespace
}  // namespace talv::relay
