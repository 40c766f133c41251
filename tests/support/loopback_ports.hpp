#pragma once
#include <chrono>
#include <cstdint>

namespace talv::test {

// A port on 127.0.0.1 that was free a moment ago, for peers that must be told their port.
std::uint16_t free_loopback_port();

// True once something accepts TCP connections on 127.0.0.1:port.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace talv::test
