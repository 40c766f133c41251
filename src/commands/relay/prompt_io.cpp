/*
 * Each read or write first tries the socket call directly and, only on would_block, waits for
 * readiness with async_wait before trying again. make_prompt switches the socket to non-blocking
 * mode on first use, since a blocking read_some or write_some would stall the runtime thread.
 * read_exactly_promptly builds on read_some_promptly.
 */
#include "commands/relay/prompt_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace talv::relay {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto await_tuple = asio::as_tuple(asio::use_awaitable);

// Non-blocking for our own calls only; Asio's awaited operations work as before.
void make_prompt(tcp::socket& stream) {
  if (!stream.non_blocking()) {
    error_code ignored;
    stream.non_blocking(true, ignored);
  }
}

}  // namespace

asio::awaitable<std::pair<error_code, std::size_t>> read_some_promptly(tcp::socket& stream, asio::mutable_buffer into) {
  make_prompt(stream);
  for (;;) {
    error_code ec;
    const auto n = stream.read_some(into, ec);
    // Any outcome other than would_block, including eof, goes straight back to the caller.
    if (ec != asio::error::would_block) co_return std::pair{ec, n};
    auto [wait_ec] = co_await stream.async_wait(tcp::socket::wait_read, await_tuple);
    // A failed or cancelled wait is returned with a count of zero.
    if (wait_ec) co_return std::pair{wait_ec, std::size_t{0}};
  }
}

asio::awaitable<error_code> read_exactly_promptly(tcp::socket& stream, asio::mutable_buffer into) {
  while (into.size() > 0) {
    auto [ec, n] = co_await read_some_promptly(stream, into);
    if (ec) co_return ec;
    // into += n moves the buffer's start past the bytes already read, so the loop ends exactly
    // when the buffer is full.
    into += n;
  }
  co_return error_code{};
}

asio::awaitable<error_code> write_promptly(tcp::socket& stream, asio::const_buffer bytes) {
  make_prompt(stream);
  while (bytes.size() > 0) {
    error_code ec;
    const auto n = stream.write_some(bytes, ec);
    if (ec == asio::error::would_block) {
      auto [wait_ec] = co_await stream.async_wait(tcp::socket::wait_write, await_tuple);
      if (wait_ec) co_return wait_ec;
      continue;
    }
    if (ec) co_return ec;
    // A short write only advances the buffer; the rest is written on the next pass.
    bytes += n;
  }
  co_return error_code{};
}

}  // namespace talv::relay
