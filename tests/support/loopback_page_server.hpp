#pragma once
// A tiny HTTP server on 127.0.0.1 that answers every request with one fixed HTML page.
#include <atomic>
#include <string>
#include <thread>

namespace talv::test {

class LoopbackPageServer {
 public:
  explicit LoopbackPageServer(std::string html);
  ~LoopbackPageServer();
  LoopbackPageServer(const LoopbackPageServer&) = delete;
  LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve();
  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace talv::test
