/*
 * Creates and accepts TCP descriptors with SOCK_CLOEXEC set in the same system call, then hands
 * them to Asio objects through assign, so no exec between creation and flagging can copy them.
 * open_into serves both sockets and acceptors, and closes the raw descriptor when assign fails.
 * accept_close_on_exec loops on accept4 and, between attempts, suspends on the listener's
 * readiness wait. mark_unflagged_sockets_close_on_exec walks /proc/self/fd to flag, after the
 * fact, AF_UNIX stream sockets made elsewhere.
 */
#include "platform/tcp_sockets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>

namespace talv::platform {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

error_code last_error() { return {errno, boost::system::system_category()}; }

template <class Socket>
error_code open_into(Socket& socket, const tcp& protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return last_error();
  error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace

error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) { return open_into(socket, protocol); }

error_code open_close_on_exec(tcp::acceptor& acceptor, const tcp& protocol) { return open_into(acceptor, protocol); }

asio::awaitable<std::tuple<error_code, tcp::socket>> accept_close_on_exec(tcp::acceptor& listener,
                                                                         tcp protocol,
                                                                         asio::any_io_executor executor) {
  tcp::socket accepted(executor);
  error_code ec;
  // A readiness that another taker used up must not block the thread in accept.
  if (!listener.native_non_blocking()) {
    // With the listener non-blocking, accept4 returns EAGAIN when nothing is pending instead of
    // waiting; the setting stays on the listener afterwards.
    listener.native_non_blocking(true, ec);
    if (ec) co_return std::tuple{ec, std::move(accepted)};
  }
  for (;;) {
    const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      accepted.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(accepted)};
    }
    // EINTR retries at once; any error other than EAGAIN or EWOULDBLOCK ends the coroutine with
    // that error and an unopened socket.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::tuple{last_error(), std::move(accepted)};
    // A wait error, cancellation included, ends the coroutine; readiness wakes it to try accept4
    // again, which may see EAGAIN again if another taker was first.
    auto [wait_ec] = co_await listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return std::tuple{wait_ec, std::move(accepted)};
  }
}

int mark_unflagged_sockets_close_on_exec() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return 0;
  const int own = ::dirfd(listing);
  int marked = 0;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers (".", ".."), descriptors 0 to 2, and the listing's
    // own descriptor.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) continue;
    size = sizeof type;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) continue;
    // Keeps the other descriptor flags, adds FD_CLOEXEC, and counts only a successful set.
    if (::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
  }
  ::closedir(listing);
  return marked;
}

}  // namespace talv::platform
