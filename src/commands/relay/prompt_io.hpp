#pragma once
// Reads and writes that take what the socket offers at once and wait through the runtime only when it
// offers nothing. During a handshake nearly every step is ready at once, and an awaited operation that
// completes at once still goes through the runtime's queue, often resuming on another thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <utility>

namespace talv::relay {

// Like async_read_some: some bytes, or an error (eof at the end of the stream).
boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some_promptly(
    boost::asio::ip::tcp::socket& stream, boost::asio::mutable_buffer into);

// Like async_read: all of `into`, or an error (eof when the stream ends first).
boost::asio::awaitable<boost::system::error_code> read_exactly_promptly(boost::asio::ip::tcp::socket& stream,
                                                                        boost::asio::mutable_buffer into);

// Like async_write: all of `bytes`, or an error.
boost::asio::awaitable<boost::system::error_code> write_promptly(boost::asio::ip::tcp::socket& stream,
                                                                 boost::asio::const_buffer bytes);

}  // namespace talv::relay
