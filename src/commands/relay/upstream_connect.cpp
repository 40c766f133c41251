#include "commands/relay/upstream_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <vector>

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

asio::thread_pool& lookup_pool() {
  // Never destroyed: a lookup still blocked in the system resolver must not hold up process exit.
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

asio::awaitable<std::expected<std::vector<tcp::endpoint>, std::string>> lookup(std::string host, std::uint16_t port) {
  error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector{tcp::endpoint(literal, port)};

  using Channel = asio::experimental::concurrent_channel<void(error_code, std::vector<tcp::endpoint>)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  asio::post(lookup_pool(), [channel, host = std::move(host), port] {
    tcp::resolver resolver(lookup_pool().get_executor());
    error_code lookup_ec;
    // No address_configured flag: on a host with only loopback it would hide every address.
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, lookup_ec);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    channel->try_send(lookup_ec, std::move(endpoints));
  });
  auto [receive_ec, endpoints] = co_await channel->async_receive(await_tuple);
  if (receive_ec) co_return std::unexpected(receive_ec.message());
  if (endpoints.empty()) co_return std::unexpected(error_code(asio::error::host_not_found).message());
  co_return std::move(endpoints);
}

asio::awaitable<std::expected<tcp::socket, std::string>> lookup_and_connect(std::string host, std::uint16_t port) {
  auto endpoints = co_await lookup(std::move(host), port);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  const auto ex = co_await asio::this_coro::executor;
  std::string last_error;
  for (const auto& endpoint : *endpoints) {
    tcp::socket socket(ex);
    auto [ec] = co_await socket.async_connect(endpoint, await_tuple);
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);  // heads are small; do not let them wait for an ACK
      co_return std::move(socket);
    }
    last_error = ec.message();
  }
  co_return std::unexpected(last_error);
}

}  // namespace

asio::awaitable<std::expected<tcp::socket, ConnectFailure>> connect_with_limit(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (lookup_and_connect(std::move(host), port) || deadline.async_wait(await_tuple));
  if (outcome.index() == 1) co_return std::unexpected(ConnectFailure{true, {}});
  auto& connected = std::get<0>(outcome);
  if (!connected) co_return std::unexpected(ConnectFailure{false, std::move(connected.error())});
  co_return std::move(*connected);
}

}  // namespace talv::relay
