/*
 * Binds a UDP socket to port 53 on a loopback address derived from the process id, trying up to 64
 * addresses. asked() checks for queued bytes without reading them.
 */
#include "support/silent_name_server.hpp"

#include <unistd.h>

namespace talv::test {

SilentNameServer::SilentNameServer() {
  namespace ip = boost::asio::ip;
  // An address of this process's own, so that runs side by side do not meet.
  const unsigned pid = static_cast<unsigned>(::getpid());
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    // n stays in 1..65534, so the last two bytes are never both 0 or both 255. For example, pid
    // 1000 first tries 127.53.3.233.
    const unsigned n = (pid + attempt * 7919) % 65534 + 1;
    const ip::address_v4 address(ip::address_v4::bytes_type{127, 53, static_cast<unsigned char>(n >> 8),
                                                            static_cast<unsigned char>(n & 0xff)});
    boost::system::error_code ec;
    ip::udp::socket socket(io_);
    socket.open(ip::udp::v4(), ec);
    if (!ec) socket.bind(ip::udp::endpoint(address, 53), ec);
    if (!ec) {
      socket_ = std::move(socket);
      address_ = address.to_string();
      return;
    }
    error_ = "no loopback address with port 53 free to bind: " + ec.message();
  }
}

bool SilentNameServer::asked() {
  boost::system::error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

}  // namespace talv::test
