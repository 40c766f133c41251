#include "support/loopback_page_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace talv::test {

LoopbackPageServer::LoopbackPageServer(std::string html) : html_(std::move(html)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zeroed port lets the kernel choose one, which getsockname reads back below.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void LoopbackPageServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms poll bounds how long the destructor waits for stop_ to be seen.
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      // A client that sends no complete header within 2 s still gets the page.
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
    // MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE.
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(c);
  }
}

}  // namespace talv::test
