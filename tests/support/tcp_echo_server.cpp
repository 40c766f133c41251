#include "support/tcp_echo_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace talv::test {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

// A fault in the test peer must stop the test run loudly, not vanish.
void rethrow(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> echo(tcp::socket socket) {
  std::array<char, 65536> buffer;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), await_tuple);
    if (ec) break;
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n), await_tuple);
    if (write_ec) co_return;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Wait for the peer to close before dropping the socket, so nothing is reset.
  (void)co_await socket.async_read_some(asio::buffer(buffer), await_tuple);
}

asio::awaitable<void> serve(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(await_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), rethrow);
  }
}

}  // namespace

TcpEchoServer::TcpEchoServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), port_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(io_, serve(acceptor_), rethrow);
  thread_ = std::thread([this] { io_.run(); });
}

TcpEchoServer::~TcpEchoServer() {
  io_.stop();
  thread_.join();
}

}  // namespace talv::test
