#include "commands/relay/upstream_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/network/name_lookup.hpp"
#include "platform/tcp_sockets.hpp"

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

// Each address in turn: the first that takes the connection, else the last failure's text.
asio::awaitable<std::expected<tcp::socket, std::string>> connect_to_any(network::Endpoints endpoints) {
  const auto ex = co_await asio::this_coro::executor;
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(ex);
    if (const auto opened = platform::open_close_on_exec(socket, endpoint.protocol()); opened) {
      last_error = opened.message();
      continue;
    }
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
  // The lookup keeps its own time (a resolver cannot be cancelled); the connects share what is left.
  auto endpoints = co_await network::look_up_within(std::move(host), port, limit);
  if (!endpoints) co_return std::unexpected(ConnectFailure{true, {}});
  if (!*endpoints) co_return std::unexpected(ConnectFailure{false, std::move(endpoints->error())});
  auto outcome = co_await (connect_to_any(std::move(**endpoints)) || deadline.async_wait(await_tuple));
  if (outcome.index() == 1) co_return std::unexpected(ConnectFailure{true, {}});
  auto& connected = std::get<0>(outcome);
  if (!connected) co_return std::unexpected(ConnectFailure{false, std::move(connected.error())});
  co_return std::move(*connected);
}

}  // namespace talv::relay
