// Every tunnel takes two sockets and two pipes of the program's descriptor table. From the usual
// soft limit of 1024 the start raises the limit, so a relay admits 1,000 tunnels at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "commands/relay/relay_lifecycle.hpp"
#include "platform/descriptor_limit.hpp"
#include "relay_test_kit.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/tcp_echo_server.hpp"

namespace talv::relay {
namespace {
using namespace testkit;

constexpr int tunnels = 1000;
const std::string user = "limit-user", password = "limit-secret";

// A SOCKS5 tunnel through the relay (which asks no credentials of its own user) to 127.0.0.1:port.
bool opens_tunnel(tcp::socket& client, std::uint16_t relay_port, std::uint16_t target_port) {
  boost::system::error_code ec;
  client.connect(loopback(relay_port), ec);
  if (ec) return false;
  send(client, bytes({5, 1, 0}));
  if (receive_within(client, 2, 5s) != bytes({5, 0})) return false;
  send(client, bytes({5, 1, 0, 1, 127, 0, 0, 1, target_port >> 8, target_port & 0xff}));
  const auto reply = receive_within(client, 10, 10s);
  return reply.size() == 10 && reply[1] == 0;
}

// Restores the test process's own limit, whatever the test did to it.
struct SavedLimit {
  rlimit saved{};
  SavedLimit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
  ~SavedLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(RelayDescriptorLimit, FromTheUsualSoftLimitTheStartLetsARelayAdmitAThousandTunnels) {
  SavedLimit limit;
  // Client, relay and target ends of each tunnel all live in this process: eight descriptors each.
  if (limit.saved.rlim_max < 9u * tunnels) GTEST_SKIP() << "the hard descriptor limit is below 9000 here";
  test::TcpEchoServer target;
  auto microsocks = test::start_microsocks(user, password);  // its own limit: the one this process had
  ASSERT_TRUE(microsocks) << microsocks.error();

  rlimit usual = limit.saved;
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  const auto raised = platform::raise_descriptor_limit();
  EXPECT_EQ(raised.soft, limit.saved.rlim_max);

  Runtime runtime;
  asio::io_context io;
  auto relay = start_local_relay(runtime.executor(), proxy_at((*microsocks)->port, user, password, "socks5"));
  ASSERT_TRUE(relay) << relay.error();
  std::vector<tcp::socket> open;
  open.reserve(tunnels);
  while (open.size() < static_cast<std::size_t>(tunnels)) {
    tcp::socket client(io);
    if (!opens_tunnel(client, relay->port, target.port())) break;
    open.push_back(std::move(client));
  }
  EXPECT_EQ(open.size(), static_cast<std::size_t>(tunnels)) << "tunnel " << open.size() + 1 << " was not admitted";
  // All open at once, each still carries bytes.
  std::size_t carried = 0;
  for (auto& client : open) {
    send(client, "x");
    if (receive_within(client, 1, 5s) == "x") ++carried;
  }
  EXPECT_EQ(carried, open.size());
}

}  // namespace
}  // namespace talv::relay
