#pragma once
// A plain TCP echo target on 127.0.0.1 with its own thread: sends back every byte and, once its
// peer has closed its sending side, closes its own.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <thread>

namespace talv::test {

class TcpEchoServer {
 public:
  TcpEchoServer();
  TcpEchoServer(const TcpEchoServer&) = delete;
  TcpEchoServer& operator=(const TcpEchoServer&) = delete;
  ~TcpEchoServer();
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace talv::test
