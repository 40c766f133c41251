/*
 * Checks that the owner of a local TCP connection's far end can be found from the connection's two
 * IPv4 endpoints by the sock_diag lookup, by the /proc/net/tcp lookup, and by tcp_socket_owner. A
 * connection this process makes to itself must map to current_user_id(). When the test runs as
 * root, a curl started as nobody must map to uid 65534 in both lookups. An endpoint pair with no
 * connection must give no value.
 */
#include "platform/peer_owner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "support/child_process.hpp"

namespace talv::platform {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;

Ipv4Endpoint endpoint_of(const tcp::endpoint& e) { return {e.address().to_v4().to_bytes(), e.port()}; }

// The user id that setpriv's --reuid=nobody is expected to resolve to on the test machines.
constexpr std::uint32_t nobody_uid = 65534;

TEST(PeerOwner, BothLookupsNameTheOwnerOfTheOtherEnd) {
  asio::io_context io;
  // Port 0 lets the kernel choose a free loopback port; the chosen port is read back so curl can
  // reach it.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();

  tcp::socket own_client(io);
  own_client.connect(acceptor.local_endpoint());
  tcp::socket own_served = acceptor.accept();
  // On the accepted socket, remote is the connecting client's side and local is the acceptor's
  // side, so the lookup is asked about the client socket's owner.
  const auto peer = endpoint_of(own_served.remote_endpoint());
  const auto ours = endpoint_of(own_served.local_endpoint());
  EXPECT_EQ(tcp_socket_owner_by_sock_diag(peer, ours).value(), current_user_id());
  EXPECT_EQ(tcp_socket_owner_by_proc_net_tcp(peer, ours).value(), current_user_id());
  EXPECT_EQ(tcp_socket_owner(peer, ours).value(), current_user_id());

  // A connection made by another user: curl as nobody, held open until we close.
  if (current_user_id() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  std::thread other([port] {
    test::run_process({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "curl", "-s", "-m", "5",
                       "http://127.0.0.1:" + std::to_string(port) + "/"});
  });
  // Blocks until curl connects; curl then waits up to 5 s for a reply that never comes, so its
  // socket stays open until close below lets it exit and the thread can be joined.
  tcp::socket foreign = acceptor.accept();
  const auto foreign_peer = endpoint_of(foreign.remote_endpoint());
  const auto foreign_ours = endpoint_of(foreign.local_endpoint());
  EXPECT_EQ(tcp_socket_owner_by_sock_diag(foreign_peer, foreign_ours).value(), nobody_uid);
  EXPECT_EQ(tcp_socket_owner_by_proc_net_tcp(foreign_peer, foreign_ours).value(), nobody_uid);
  foreign.close();
  other.join();
}

TEST(PeerOwner, UnknownConnectionIsAnError) {
  // Assumes nothing on loopback is connected from port 1 to itself.
  const Ipv4Endpoint nowhere{{127, 0, 0, 1}, 1};
  EXPECT_FALSE(tcp_socket_owner(nowhere, nowhere).has_value());
}

}  // namespace
}  // namespace talv::platform
