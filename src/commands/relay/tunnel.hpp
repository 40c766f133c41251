#pragma once
// Copying both ways between the web view and the upstream once a tunnel is granted.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "core/result.hpp"

namespace talv::relay {

inline constexpr std::size_t tunnel_buffer_size = 8192;

// Each direction moves its bytes through a pipe of its own with splice(2), never copying them into
// the process; where the system refuses that, through a buffer of 8192 bytes. A direction that reads
// end of stream shuts down the sending side of the stream it writes to and is finished; the other
// goes on. Ends when both are finished, or with the first read, write or shut-down error of either;
// both streams are closed then. The pending bytes (read together with a head) are written first,
// each to its side.
boost::asio::awaitable<Result<void>> copy_both_ways(boost::asio::ip::tcp::socket& client,
                                                    boost::asio::ip::tcp::socket& upstream,
                                                    std::string pending_to_upstream = {},
                                                    std::string pending_to_client = {});

}  // namespace talv::relay
