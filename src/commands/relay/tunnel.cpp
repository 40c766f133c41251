#include "commands/relay/tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

// Throws on error so that `&&` cancels the other direction; copy_both_ways turns it back into a text.
asio::awaitable<void> transfer(tcp::socket& from, tcp::socket& to, std::string pending) {
  if (!pending.empty()) {
    auto [ec, n] = co_await asio::async_write(to, asio::buffer(pending), await_tuple);
    if (ec) throw boost::system::system_error(ec);
  }
  std::array<char, tunnel_buffer_size> buffer;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(asio::buffer(buffer), await_tuple);
    if (read_ec == asio::error::eof) {
      boost::system::error_code shutdown_ec;
      to.shutdown(tcp::socket::shutdown_send, shutdown_ec);
      if (shutdown_ec) throw boost::system::system_error(shutdown_ec);
      co_return;
    }
    if (read_ec) throw boost::system::system_error(read_ec);
    auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), await_tuple);
    if (write_ec) throw boost::system::system_error(write_ec);
  }
}

}  // namespace

asio::awaitable<Result<void>> copy_both_ways(tcp::socket& client, tcp::socket& upstream,
                                             std::string pending_to_upstream, std::string pending_to_client) {
  using namespace asio::experimental::awaitable_operators;
  std::string error;
  try {
    co_await (transfer(client, upstream, std::move(pending_to_upstream)) &&
              transfer(upstream, client, std::move(pending_to_client)));
  } catch (const boost::system::system_error& e) {
    error = e.code().message();
  }
  boost::system::error_code ignored;
  client.close(ignored);
  upstream.close(ignored);
  if (!error.empty()) co_return fail(std::move(error));
  co_return Result<void>{};
}

}  // namespace talv::relay
