#include "commands/relay/tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/splice_pipe.hpp"

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

// More than a pipe holds: each step moves whatever the pipe takes.
constexpr std::size_t splice_step_limit = std::size_t{1} << 20;

// The copy throws so that `&&` cancels the other direction; copy_both_ways turns it back into a text.
[[noreturn]] void throw_error(const boost::system::error_code& ec) { throw boost::system::system_error(ec); }
[[noreturn]] void throw_error(const std::error_code& ec) {
  throw_error(boost::system::error_code(ec.value(), boost::system::system_category()));
}

asio::awaitable<void> write_all(tcp::socket& to, const void* data, std::size_t size) {
  if (size == 0) co_return;
  auto [ec, n] = co_await asio::async_write(to, asio::buffer(data, size), await_tuple);
  if (ec) throw_error(ec);
}

void shut_down_sending(tcp::socket& to) {
  boost::system::error_code ec;
  to.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) throw_error(ec);
}

asio::awaitable<void> transfer_buffered(tcp::socket& from, tcp::socket& to) {
  std::array<char, tunnel_buffer_size> buffer;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(asio::buffer(buffer), await_tuple);
    if (read_ec == asio::error::eof) {
      shut_down_sending(to);
      co_return;
    }
    if (read_ec) throw_error(read_ec);
    co_await write_all(to, buffer.data(), n);
  }
}

asio::awaitable<void> wait_until(tcp::socket& socket, tcp::socket::wait_type what) {
  auto [ec] = co_await socket.async_wait(what, await_tuple);
  if (ec) throw_error(ec);
}

// Bytes already in the pipe when the socket refused splice go out by a plain write.
asio::awaitable<void> drain_pipe(const platform::SplicePipe& pipe, tcp::socket& to, std::size_t count) {
  std::array<char, tunnel_buffer_size> buffer;
  while (count > 0) {
    const auto got = platform::read_from_pipe(pipe, buffer.data(), std::min(count, buffer.size()));
    if (got.error) throw_error(got.error);  // the pipe holds `count` bytes, so it cannot be empty
    co_await write_all(to, buffer.data(), got.bytes);
    count -= got.bytes;
  }
}

// One plain read and its write, for what splice will not take.
asio::awaitable<void> copy_one_read(tcp::socket& from, tcp::socket& to) {
  std::array<char, tunnel_buffer_size> buffer;
  auto [read_ec, n] = co_await from.async_read_some(asio::buffer(buffer), await_tuple);
  if (read_ec == asio::error::eof) co_return;  // the next splice reads the end too
  if (read_ec) throw_error(read_ec);
  co_await write_all(to, buffer.data(), n);
}

bool at_urgent_mark(const tcp::socket& socket) {
  boost::system::error_code ec;
  return socket.at_mark(ec) && !ec;
}

// Socket to pipe to socket without copying into the process. Waits for readiness only when a step
// would block; a refusal of splice hands the rest of the stream to the buffered copy.
asio::awaitable<void> transfer_spliced(tcp::socket& from, tcp::socket& to, platform::SplicePipe pipe) {
  bool woke_ready = false;
  for (;;) {
    const auto in = platform::splice_socket_to_pipe(from.native_handle(), pipe, splice_step_limit);
    if (platform::splice_would_block(in.error)) {
      // TCP urgent data at the read mark stops splice, which then says "would block" while the
      // socket reads ready: waiting again would spin. A plain read takes the byte (kept inline) and
      // what follows it; then splice goes on.
      if (std::exchange(woke_ready, false) && at_urgent_mark(from)) {
        co_await copy_one_read(from, to);
        continue;
      }
      co_await wait_until(from, tcp::socket::wait_read);
      woke_ready = true;
      continue;
    }
    woke_ready = false;
    if (platform::splice_is_refused(in.error)) co_return co_await transfer_buffered(from, to);
    if (in.error) throw_error(in.error);
    if (in.bytes == 0) {
      shut_down_sending(to);
      co_return;
    }
    for (std::size_t left = in.bytes; left > 0;) {
      const auto out = platform::splice_pipe_to_socket(pipe, to.native_handle(), left);
      if (platform::splice_would_block(out.error)) {
        co_await wait_until(to, tcp::socket::wait_write);
        continue;
      }
      if (platform::splice_is_refused(out.error)) {
        co_await drain_pipe(pipe, to, left);
        co_return co_await transfer_buffered(from, to);
      }
      if (out.error) throw_error(out.error);
      left -= out.bytes;
    }
  }
}

asio::awaitable<void> transfer_pending_then_rest(tcp::socket& from, tcp::socket& to, std::string pending) {
  co_await write_all(to, pending.data(), pending.size());
  pending = {};
  platform::SplicePipe pipe;
  if (!platform::make_splice_pipe(pipe)) {
    // splice needs non-blocking sockets: on a blocking one a full send buffer would stall the thread.
    boost::system::error_code from_ec, to_ec;
    from.native_non_blocking(true, from_ec);
    to.native_non_blocking(true, to_ec);
    if (!from_ec && !to_ec) co_return co_await transfer_spliced(from, to, std::move(pipe));
  }
  co_await transfer_buffered(from, to);  // no pipe to be had (out of descriptors): the plain copy
}

// Notes the direction's first error before it ends: when one direction fails, `&&` cancels the other,
// which then fails too (aborted), and only the first failure is the copy's error.
asio::awaitable<void> transfer(tcp::socket& from, tcp::socket& to, std::string pending,
                               std::optional<std::string>& first_error) {
  try {
    co_await transfer_pending_then_rest(from, to, std::move(pending));
  } catch (const boost::system::system_error& e) {
    if (!first_error) first_error = e.code().message();
    throw;
  }
}

}  // namespace

asio::awaitable<Result<void>> copy_both_ways(tcp::socket& client, tcp::socket& upstream,
                                             std::string pending_to_upstream, std::string pending_to_client) {
  using namespace asio::experimental::awaitable_operators;
  // Urgent data is carried as the byte it is, in its place in the stream: read out of band it would
  // be dropped by every copy path here.
  for (auto* socket : {&client, &upstream}) {
    boost::system::error_code ignored;  // without it the byte is dropped, as before; the copy goes on
    socket->set_option(asio::socket_base::out_of_band_inline(true), ignored);
  }
  // Both directions run on the connection's strand, so they share this without a lock.
  std::optional<std::string> first_error;
  try {
    co_await (transfer(client, upstream, std::move(pending_to_upstream), first_error) &&
              transfer(upstream, client, std::move(pending_to_client), first_error));
  } catch (const std::exception& e) {
    // One failed direction, or both (the second by being cancelled); `first_error` says which came first.
    if (!first_error) first_error = e.what();
  }
  boost::system::error_code ignored;
  client.close(ignored);
  upstream.close(ignored);
  if (first_error) co_return fail(std::move(*first_error));
  co_return Result<void>{};
}

}  // namespace talv::relay
