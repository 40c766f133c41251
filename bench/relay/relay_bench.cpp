// Local relay benchmark: every figure is a ratio against a reference measured in the same run.
// Against squid alone the relay is one more hop, moving its bytes with splice(2); socat in front of
// squid, copying every byte in 8192-byte steps, shows what a plain copying hop costs on this machine.
//   bench_relay          short run (~30 s): 256 MiB per throughput pass, 1 MiB per concurrent tunnel
//   bench_relay --full   1 GiB per throughput pass, 4 MiB per concurrent tunnel
//   bench_relay --throughput   the one-tunnel throughput figures only
//   bench_relay --latency      the set-up latency figures only

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/relay/http_connect_codec.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "peers.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/peer_owner.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace talv;

namespace {

// Used both to configure the upstream proxies and by clients that authenticate to them directly.
const std::string user = "benchuser";
const std::string password = "benchpass";
// 64 KiB of zeros, shared read-only by every writer. Its content never matters, because the sink
// only counts bytes.
std::array<char, 65536> payload{};

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Completion handler for co_spawn: rethrows a coroutine's exception in the thread that runs the
// handler, so failures are not dropped.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// The far end of every tunnel: reads an 8-byte length, swallows that many bytes, answers one byte.
class Sink {
 public:
  // Port 0 lets the kernel choose the sink's port. The acceptor is built on pool_, which must
  // already exist at this point, so pool_ is declared first.
  Sink() : acceptor_(pool_, loopback(0)) {
    asio::co_spawn(pool_, serve(), rethrow);
  }
  ~Sink() {
    // Stops the pool before joining, so the endless accept loop and any pending drains are
    // abandoned rather than awaited.
    pool_.stop();
    pool_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // After answering, waits for one more read, which ends only when the client closes. This keeps
  // the sink's end open until the client is done with the tunnel.
  static asio::awaitable<void> drain(tcp::socket socket) {
    std::array<unsigned char, 8> header{};
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::uint64_t left = 0;
    // Big-endian fold, the inverse of length_header: bytes 00 00 00 00 00 10 00 00 give 1048576.
    for (auto b : header) left = left << 8 | b;
    std::vector<char> buffer(65536);
    while (left > 0) {
      auto [read_ec, got] = co_await socket.async_read_some(
          asio::buffer(buffer.data(), std::min<std::uint64_t>(buffer.size(), left)), asio::as_tuple(asio::use_awaitable));
      if (read_ec) co_return;
      left -= got;
    }
    co_await asio::async_write(socket, asio::buffer("!", 1), asio::as_tuple(asio::use_awaitable));
    (void)co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  }
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      // A failed accept is skipped and the loop keeps accepting.
      if (ec) continue;
      // Each connection drains in its own coroutine on the two pool threads, so concurrent tunnels
      // progress in parallel.
      asio::co_spawn(acceptor_.get_executor(), drain(std::move(socket)), rethrow);
    }
  }
  asio::thread_pool pool_{2};
  tcp::acceptor acceptor_;
};

// Turns small integers into raw bytes. Values above 127 wrap to negative chars, but the byte
// pattern is kept.
std::string u8(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The port goes high byte first. For example, 8080 (0x1F90) becomes the bytes 31 and 144.
std::string socks_target(std::uint16_t port) { return u8({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xff}); }

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Blocks until exactly n bytes arrive, and throws on EOF or error.
std::string read_n(tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  asio::read(s, asio::buffer(out));
  return out;
}

// A tunnel to the sink opened by the client itself through a SOCKS5 proxy that wants user/password.
tcp::socket socks_with_auth(asio::io_context& io, std::uint16_t proxy, std::uint16_t target) {
  tcp::socket s(io);
  s.connect(loopback(proxy));
  // Disables Nagle's algorithm, so the small handshake messages and the sink's one-byte answer are
  // not held back.
  s.set_option(tcp::no_delay(true));
  // Step by step: microsocks reads each message with one recv and drops what follows it.
  asio::write(s, asio::buffer(u8({5, 1, 2})));
  expect(read_n(s, 2) == u8({5, 2}), "socks method");
  // Each length is a single byte, so the user name and password must each be under 256 bytes.
  asio::write(s, asio::buffer(u8({1, static_cast<int>(user.size())}) + user +
                              u8({static_cast<int>(password.size())}) + password));
  expect(read_n(s, 2) == u8({1, 0}), "socks auth");
  asio::write(s, asio::buffer(socks_target(target)));
  // Reads exactly 10 bytes, the size of a reply carrying an IPv4 address, and checks only its
  // status byte.
  expect(read_n(s, 10)[1] == 0, "socks connect");
  return s;
}

tcp::socket socks_without_auth(asio::io_context& io, std::uint16_t relay, std::uint16_t target) {
  tcp::socket s(io);
  s.connect(loopback(relay));
  s.set_option(tcp::no_delay(true));
  asio::write(s, asio::buffer(u8({5, 1, 0})));
  expect(read_n(s, 2) == u8({5, 0}), "relay socks method");
  asio::write(s, asio::buffer(socks_target(target)));
  // The relay's reply must match exactly, including an all-zero bound address and port.
  expect(read_n(s, 10) == u8({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "relay socks reply");
  return s;
}

tcp::socket http_tunnel(asio::io_context& io, std::uint16_t proxy, std::uint16_t target, bool with_auth) {
  tcp::socket s(io);
  s.connect(loopback(proxy));
  s.set_option(tcp::no_delay(true));
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n";
  if (with_auth) request += "Proxy-Authorization: Basic " + relay::encode_basic_credentials(user, password) + "\r\n";
  request += "\r\n";
  asio::write(s, asio::buffer(request));
  std::string head;
  // read_until may read past the blank line. Requiring head.size() == n ensures no tunnel bytes
  // were swallowed into head.
  const auto n = asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n");
  expect(head.find(" 200 ") != std::string::npos && head.size() == n, "http tunnel");
  return s;
}

// Writes the length big-endian from the last byte backward. For example, 1 MiB (0x100000) becomes
// 00 00 00 00 00 10 00 00.
std::string length_header(std::uint64_t n) {
  std::string h(8, '\0');
  for (int i = 7; i >= 0; --i, n >>= 8) h[i] = static_cast<char>(n & 0xff);
  return h;
}

// Seconds to push `bytes` through the tunnel and get the sink's answer.
double push(tcp::socket& s, std::uint64_t bytes) {
  // The clock stops only after the sink's answer, so every byte has crossed every hop. With bytes
  // 0, this just sends the header and waits for the answer.
  const auto start = Clock::now();
  asio::write(s, asio::buffer(length_header(bytes)));
  for (std::uint64_t sent = 0; sent < bytes;) {
    const auto n = std::min<std::uint64_t>(payload.size(), bytes - sent);
    asio::write(s, asio::buffer(payload.data(), n));
    sent += n;
  }
  expect(read_n(s, 1) == "!", "sink answer");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens a fresh tunnel for each pass and keeps the highest rate. For example, 256 MiB in 0.5 s
// gives 512 MiB/s.
double best_throughput(const std::function<tcp::socket()>& open, std::uint64_t bytes, int passes = 3) {
  double best = 0;
  for (int i = 0; i < passes; ++i) {
    auto s = open();
    best = std::max(best, static_cast<double>(bytes) / push(s, bytes));
  }
  return best;  // bytes per second
}

struct Latency {
  double median_us, p99_us;
};

Latency connect_latency(const std::function<tcp::socket()>& open, int tunnels) {
  std::vector<double> samples;
  samples.reserve(tunnels);
  for (int i = 0; i < tunnels; ++i) {
    const auto start = Clock::now();
    // Only the handshake is timed. push(s, 0) then lets the sink finish, and the socket closes at
    // the end of the iteration, so only one tunnel is open at a time.
    auto s = open();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    push(s, 0);
  }
  std::sort(samples.begin(), samples.end());
  // For 1000 samples these are indices 500 and 990. An empty sample set is not handled.
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double mib_s(double bytes_per_s) { return bytes_per_s / (1 << 20); }

struct Crowd {
  double bytes_per_s;  // the sum over all tunnels
  double rss_kib_per_tunnel;
};

// Opens `tunnels` tunnels, then pushes `per_tunnel` bytes through all of them at once.
Crowd many_tunnels(const std::function<tcp::socket()>& open_one, asio::io_context& io, int tunnels,
                   std::uint64_t per_tunnel) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the previous crowd's tasks free their memory
  const long rss_before = bench::rss_kib();
  std::vector<tcp::socket> open;
  open.reserve(tunnels);
  for (int i = 0; i < tunnels; ++i) open.push_back(open_one());
  // Waits before sampling RSS so the relay has set up its ends. The relay runs in this process, so
  // the RSS difference covers both the relay's ends and the client's ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss_open = bench::rss_kib();

  std::atomic<int> done{0};
  const std::string header = length_header(per_tunnel);
  const auto start = Clock::now();
  for (auto& s : open) {
    asio::co_spawn(
        io,
        [&s, &header, &done, per_tunnel]() -> asio::awaitable<void> {
          co_await asio::async_write(s, asio::buffer(header), asio::use_awaitable);
          for (std::uint64_t sent = 0; sent < per_tunnel;) {
            const auto n = std::min<std::uint64_t>(payload.size(), per_tunnel - sent);
            co_await asio::async_write(s, asio::buffer(payload.data(), n), asio::use_awaitable);
            sent += n;
          }
          char answer = 0;
          co_await asio::async_read(s, asio::buffer(&answer, 1), asio::use_awaitable);
          ++done;
        },
        rethrow);
  }
  std::vector<std::thread> threads;
  // Two threads run io until every coroutine has finished, because run returns only when no work
  // is left.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  // Resets io after run returned, so the next crowd and later blocking calls can use it again.
  io.restart();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  expect(done == tunnels, "concurrent tunnels");
  // For example, 1 MiB per tunnel × 1000 tunnels in 2 s gives 500 MiB/s. The sockets in open close
  // on return, which ends the sink's drains.
  return {static_cast<double>(per_tunnel) * tunnels / seconds, static_cast<double>(rss_open - rss_before) / tunnels};
}

// one_tunnel is the single-tunnel relayed rate from part 1, so the first ratio compares the
// crowd's total with one tunnel.
void print_crowd(const char* route, const char* upstream, int tunnels, std::uint64_t per_tunnel, const Crowd& relayed,
                 const Crowd& direct, double one_tunnel, bool first_crowd) {
  std::printf("%d concurrent tunnels, %llu MiB each through %s:\n", tunnels,
              static_cast<unsigned long long>(per_tunnel >> 20), route);
  std::printf("  throughput sum / one relayed tunnel    %.2f  (%.0f MiB/s; goal >= 1.0)\n",
              relayed.bytes_per_s / one_tunnel, mib_s(relayed.bytes_per_s));
  std::printf("  throughput sum / %-21s%.2f  (%.0f MiB/s through %s, as many tunnels)\n", upstream,
              relayed.bytes_per_s / direct.bytes_per_s, mib_s(direct.bytes_per_s), upstream);
  // The process keeps the memory that an earlier crowd freed, so only the first crowd's figure is its own.
  if (first_crowd)
    std::printf("  RSS per open tunnel                    %.1f KiB  (relay and client ends together; goal < 64)\n",
                relayed.rss_kib_per_tunnel);
}

}  // namespace

int main(int argc, char** argv) try {
  // Line buffering makes each result line appear as soon as it is printed, even when stdout is a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool full = std::ranges::find(args, "--full") != args.end();
  const bool throughput_only = std::ranges::find(args, "--throughput") != args.end();
  const bool latency_only = std::ranges::find(args, "--latency") != args.end();
  // 1 GiB with --full, otherwise 256 MiB.
  const std::uint64_t big = full ? (1ull << 30) : (256ull << 20);
  const std::uint64_t per_tunnel = full ? (4ull << 20) : (1ull << 20);
  const int tunnels = 1000;

  // The program's own start-up step: without it, 1,000 tunnels and their peers' ends overflow the
  // usual soft limit of 1024.
  const auto limit = platform::raise_descriptor_limit();
  // Requires a soft limit of at least 8000 descriptors.
  expect(limit.soft >= 8u * tunnels, "a descriptor limit for 1,000 tunnels (raise the hard limit)");

  Sink sink;
  auto microsocks = bench::start_microsocks(user, password);
  auto squid = bench::start_squid(user, password);
  // socat forwards to microsocks, so clients through it still authenticate as they would with
  // microsocks alone.
  auto socat = bench::start_socat(microsocks.port);
  auto socat_squid = bench::start_socat(squid.port);  // the same 8192-byte copy loop in front of squid

  asio::thread_pool runtime(4);
  // The relays run in this process on a 4-thread pool, separate from io, which is used by the
  // client sockets and the crowd coroutines.
  auto socks_relay = relay::start_local_relay(runtime.get_executor(),
                                              ProxyConfig{true, "socks5", "127.0.0.1", microsocks.port, user, password});
  auto http_relay = relay::start_local_relay(runtime.get_executor(),
                                             ProxyConfig{true, "http", "127.0.0.1", squid.port, user, password});
  expect(socks_relay && http_relay, "relay start");
  asio::io_context io;
  const auto target = sink.port();

  std::printf("relay benchmark (%s run)\n", full ? "full" : "short");

  // 1. One tunnel's throughput, against the upstream alone and against socat forwarding.
  double socks_direct = 0, socks_relayed = 0, via_socat = 0, http_direct = 0, http_relayed = 0, http_socat = 0;
  if (!latency_only) {
    socks_direct = best_throughput([&] { return socks_with_auth(io, microsocks.port, target); }, big);
    socks_relayed = best_throughput([&] { return socks_without_auth(io, socks_relay->port, target); }, big);
    via_socat = best_throughput([&] { return socks_with_auth(io, socat.port, target); }, big);
    http_direct = best_throughput([&] { return http_tunnel(io, squid.port, target, true); }, big);
    http_relayed = best_throughput([&] { return http_tunnel(io, http_relay->port, target, false); }, big);
    http_socat = best_throughput([&] { return http_tunnel(io, socat_squid.port, target, true); }, big);
    std::printf("throughput, %llu MiB, one tunnel:\n", static_cast<unsigned long long>(big >> 20));
    std::printf("  relay->microsocks / microsocks alone   %.2f  (%.0f vs %.0f MiB/s; goal >= 0.95)\n",
                socks_relayed / socks_direct, mib_s(socks_relayed), mib_s(socks_direct));
    std::printf("  relay->squid / squid alone             %.2f  (%.0f vs %.0f MiB/s; goal >= 0.9)\n",
                http_relayed / http_direct, mib_s(http_relayed), mib_s(http_direct));
    std::printf("  relay->microsocks / socat->microsocks  %.2f  (%.0f vs %.0f MiB/s; goal >= 1.0)\n",
                socks_relayed / via_socat, mib_s(socks_relayed), mib_s(via_socat));
    std::printf("  relay->squid / socat->squid            %.2f  (%.0f vs %.0f MiB/s; goal >= 2.0)\n",
                http_relayed / http_socat, mib_s(http_relayed), mib_s(http_socat));
  }
  // Returning from main runs the Peer destructors, which stop the helpers and remove their
  // folders.
  if (throughput_only) return 0;

  // 2. Added connect latency.
  const auto direct_latency = connect_latency([&] { return socks_with_auth(io, microsocks.port, target); }, tunnels);
  const auto relay_latency = connect_latency([&] { return socks_without_auth(io, socks_relay->port, target); }, tunnels);
  const auto squid_latency = connect_latency([&] { return http_tunnel(io, squid.port, target, true); }, tunnels);
  const auto http_relay_latency = connect_latency([&] { return http_tunnel(io, http_relay->port, target, false); }, tunnels);
  std::printf("tunnel set-up latency, %d tunnels one after another (goal: median <= 2):\n", tunnels);
  std::printf("  relay->microsocks / microsocks alone   median %.2f  p99 %.2f  (median %.0f vs %.0f us)\n",
              relay_latency.median_us / direct_latency.median_us, relay_latency.p99_us / direct_latency.p99_us,
              relay_latency.median_us, direct_latency.median_us);
  std::printf("  relay->squid / squid alone             median %.2f  p99 %.2f  (median %.0f vs %.0f us)\n",
              http_relay_latency.median_us / squid_latency.median_us, http_relay_latency.p99_us / squid_latency.p99_us,
              http_relay_latency.median_us, squid_latency.median_us);

  if (latency_only) return 0;

  // 3. The same-user check on each accepted connection.
  {
    // Times platform::tcp_socket_owner for one open relayed tunnel, averaged over 2000 calls, and
    // divides by the relay's median set-up time from part 2.
    auto s = socks_without_auth(io, socks_relay->port, target);
    const platform::Ipv4Endpoint client_end{{127, 0, 0, 1}, s.local_endpoint().port()};
    const platform::Ipv4Endpoint relay_end{{127, 0, 0, 1}, socks_relay->port};
    constexpr int lookups = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < lookups; ++i) expect(platform::tcp_socket_owner(client_end, relay_end).has_value(), "owner");
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lookups;
    std::printf("same-user check: %.1f us per connection = %.3f of the relay's median set-up\n", us,
                us / relay_latency.median_us);
    // Lets the sink finish before the socket closes.
    push(s, 0);
  }

  // 4. Many tunnels at once, through microsocks (itself the narrowest part there) and through squid, each
  // against the upstream alone with as many tunnels.
  {
    // The relayed crowd runs first, so it is the one whose RSS figure is printed.
    const auto relayed = many_tunnels([&] { return socks_without_auth(io, socks_relay->port, target); }, io, tunnels,
                                      per_tunnel);
    const auto direct = many_tunnels([&] { return socks_with_auth(io, microsocks.port, target); }, io, tunnels,
                                     per_tunnel);
    print_crowd("relay->microsocks", "microsocks alone", tunnels, per_tunnel, relayed, direct, socks_relayed, true);
  }
  {
    const auto relayed = many_tunnels([&] { return http_tunnel(io, http_relay->port, target, false); }, io, tunnels,
                                      per_tunnel);
    const auto direct = many_tunnels([&] { return http_tunnel(io, squid.port, target, true); }, io, tunnels, per_tunnel);
    print_crowd("relay->squid", "squid alone", tunnels, per_tunnel, relayed, direct, http_relayed, false);
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_relay: %s\n", e.what());
  return 1;
}
