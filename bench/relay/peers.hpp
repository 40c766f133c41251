#pragma once
// Upstream proxies and a sink for the relay benchmark, on loopback.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talv::bench {

struct Peer {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string folder;
  Peer() = default;
  Peer(Peer&& other) noexcept : pid(other.pid), port(other.port), folder(std::move(other.folder)) { other.pid = -1; }
  Peer(const Peer&) = delete;
  ~Peer();
};

std::uint16_t free_port();
bool wait_listening(std::uint16_t port);
Peer start_microsocks(const std::string& user, const std::string& password);
Peer start_squid(const std::string& user, const std::string& password);
// socat as a plain TCP forwarder to 127.0.0.1:target.
Peer start_socat(std::uint16_t target);
long rss_kib();

}  // namespace talv::bench
