#pragma once
// A name server on loopback that takes every query and answers none, as a company resolver does once
// its VPN is down. The system resolver knows no port but 53, so it holds port 53 of an address of its
// own in 127.0.0.0/8 (binding it needs root, as the private mount namespace does). It never reads: the
// queries wait in its buffer, and nothing leaves the machine.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <string>

namespace talv::test {

class SilentNameServer {
 public:
  SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool ready() const { return socket_.is_open(); }
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }  // why it is not ready
  // Whether a query has reached it and waits there unanswered.
  bool asked();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_{io_};
  std::string address_;
  std::string error_;
};

}  // namespace talv::test
