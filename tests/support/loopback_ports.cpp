#include "support/loopback_ports.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace talv::test {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Ports are handed out below the kernel's ephemeral range: a port taken from that range and closed
// again can become the local end of any outgoing connection before the peer binds it (squid then
// exits with "Unable to open HTTP Socket"), and a "dead" port can come alive.
constexpr std::uint16_t lowest_reserved_port = 10000;

std::uint16_t ephemeral_range_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (!(range >> low) || low > 65535) return 32768;
  return static_cast<std::uint16_t>(low);
}

bool bindable(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return !ec;
}

// Test processes run side by side: each port is held with a lock file, kept open (and so locked)
// until this process ends, so no two tests are handed the same port.
bool reserve(std::uint16_t port) {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "talv-test-ports";
    std::filesystem::create_directories(path);
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ignored);
    return path;
  }();
  const auto file = folder / std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open on purpose
}

}  // namespace

std::uint16_t free_loopback_port() {
  static std::mutex handing_out;
  const std::lock_guard hold(handing_out);
  const std::uint16_t end = ephemeral_range_start();
  if (end <= lowest_reserved_port + 100) throw std::runtime_error("the ephemeral port range leaves no room for test ports");
  static std::minstd_rand pick(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(std::random_device{}()));
  const unsigned span = end - lowest_reserved_port;
  const unsigned start = pick() % span;
  for (unsigned i = 0; i < span; ++i) {
    const auto port = static_cast<std::uint16_t>(lowest_reserved_port + (start + i) % span);
    if (reserve(port) && bindable(port)) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

static bool listening_within(std::uint16_t port, const ChildProcess* peer, std::chrono::milliseconds limit) {
  asio::io_context io;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    if (peer != nullptr && !peer->running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds limit) {
  return listening_within(port, nullptr, limit);
}

bool wait_until_listening(std::uint16_t port, const ChildProcess& peer, std::chrono::milliseconds limit) {
  return listening_within(port, &peer, limit);
}

}  // namespace talv::test
