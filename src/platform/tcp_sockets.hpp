#pragma once
// TCP sockets that are close-on-exec from the moment they exist. Asio opens and accepts without
// the flag, so every socket it made would be copied into each process this one starts (WebKit's
// helpers among them) and keep the connection, or a listening port, alive there.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <tuple>

namespace talv::platform {

// Opens a closed socket or acceptor for `protocol`; on failure it stays closed.
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::socket& socket,
                                             const boost::asio::ip::tcp& protocol);
boost::system::error_code open_close_on_exec(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp& protocol);

// Takes the next connection from `listener` (open for `protocol`) into a new socket on `executor`.
// Waits through the listener's own readiness, so it can be cancelled like any wait on it.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_close_on_exec(
    boost::asio::ip::tcp::acceptor& listener, boost::asio::ip::tcp protocol,
    boost::asio::any_io_executor executor);

// Marks close-on-exec the AF_UNIX stream sockets without the flag: the wake-up pairs that libcurl
// makes and gives no hook for. Other descriptors without the flag are left alone, since they may be
// meant for a child (WebKit hands its helpers sequenced-packet sockets). Gives how many it marked.
int mark_unflagged_sockets_close_on_exec();

}  // namespace talv::platform
