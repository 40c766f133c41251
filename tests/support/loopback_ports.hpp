#pragma once
#include <chrono>
#include <cstdint>

#include "support/child_process.hpp"

namespace talv::test {

// A port on 127.0.0.1 that is free and stays this test process's own: it lies below the ephemeral
// range, so no outgoing connection takes it, and no other test process is handed it while this one runs.
std::uint16_t free_loopback_port();

// True once something accepts TCP connections on 127.0.0.1:port.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The same, giving up at once when `peer` (the program meant to listen) has exited.
bool wait_until_listening(std::uint16_t port, const ChildProcess& peer,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace talv::test
