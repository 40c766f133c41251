#pragma once
// Shared pieces of the relay tests: a runtime, blocking test-side sockets, a scripted peer, and a
// way to run one connection handler against a socket whose other end the test holds.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account_config.hpp"
#include "core/result.hpp"

namespace talv::relay::testkit {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The relay's runtime in tests: several threads, like the application's. Stopped, not drained, so
// connections that a test leaves hanging cannot keep it alive.
struct Runtime {
  asio::thread_pool pool{4};
  ~Runtime() {
    pool.stop();
    pool.join();
  }
  asio::any_io_executor executor() { return pool.get_executor(); }
};

// A system call that the system refuses, as a sandbox's seccomp policy would.
struct RefusedCall {
  const char* name;
  long number;
  int error;
};

// Four threads like the application's runtime, each of which runs `set_up` before it serves (a seccomp
// filter binds only the thread that installs it, so the rest of the test process is untouched).
// `ready` is false when a set-up failed, as where seccomp is not available.
class SetUpThreadsRuntime {
 public:
  explicit SetUpThreadsRuntime(std::function<bool()> set_up) {
    for (int i = 0; i < thread_count; ++i) {
      threads_.emplace_back([this, set_up] {
        const bool done = set_up();
        {
          std::lock_guard lock(mutex_);
          ready_ = ready_ && done;
          ++started_;
        }
        started_changed_.notify_all();
        io_.run();
      });
    }
    std::unique_lock lock(mutex_);
    started_changed_.wait(lock, [this] { return started_ == thread_count; });
  }
  SetUpThreadsRuntime(const SetUpThreadsRuntime&) = delete;
  SetUpThreadsRuntime& operator=(const SetUpThreadsRuntime&) = delete;
  ~SetUpThreadsRuntime() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  bool ready() const { return ready_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  static constexpr int thread_count = 4;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::mutex mutex_;
  std::condition_variable started_changed_;
  int started_ = 0;
  bool ready_ = true;
  std::vector<std::thread> threads_;
};

// A set-up after which the system refuses the calling thread one call, with a seccomp filter.
inline std::function<bool()> refuse_on_each_thread(RefusedCall refused) {
  return [refused] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused.number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(refused.error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // No flags: the filter binds this thread (and threads it starts), not the whole process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
  };
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

inline ProxyConfig proxy_at(std::uint16_t port, std::optional<std::string> user = "user",
                            std::optional<std::string> password = "secret", std::string type = "http") {
  return ProxyConfig{true, std::move(type), "127.0.0.1", port, std::move(user), std::move(password)};
}

inline tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(loopback(port));
  return socket;
}

inline void send(tcp::socket& socket, std::string_view bytes) {
  boost::system::error_code ec;  // the other side may already have given up; the test checks what it saw
  asio::write(socket, asio::buffer(bytes), ec);
}

inline std::string receive(tcp::socket& socket, std::size_t count) {
  std::string bytes(count, '\0');
  boost::system::error_code ec;
  const auto n = asio::read(socket, asio::buffer(bytes), ec);
  bytes.resize(n);
  return bytes;
}

// Everything until the peer closes (or resets).
inline std::string receive_all(tcp::socket& socket) {
  std::string bytes;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(bytes), ec);
  return bytes;
}

// Up to `count` bytes, or fewer once the stream ends or `limit` passes: a stalled tunnel must fail
// the test, not hang it.
inline std::string receive_within(tcp::socket& socket, std::size_t count, std::chrono::milliseconds limit) {
  socket.non_blocking(true);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::array<char, 64> piece;
    boost::system::error_code ec;
    const auto n = socket.read_some(asio::buffer(piece.data(), std::min(piece.size(), count - got.size())), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (ec) break;
    got.append(piece.data(), n);
  }
  socket.non_blocking(false);
  return got;
}

// Up to and including the blank line, plus whatever arrived with it.
inline std::string receive_head(tcp::socket& socket) {
  std::string bytes;
  boost::system::error_code ec;
  asio::read_until(socket, asio::dynamic_buffer(bytes), "\r\n\r\n", ec);
  return bytes;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Accepts connections on its own thread and runs the script with each (blocking socket calls).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(tcp::socket&)> script, int connections = 1)
      : acceptor_(io_, loopback(0)), port_(acceptor_.local_endpoint().port()) {
    thread_ = std::thread([this, script = std::move(script), connections] {
      for (int i = 0; i < connections; ++i) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || closing_) return;
        ++accepted_;
        script(socket);
      }
    });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() { finish(); }

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

  // Waits for the script to end; unblocks an accept that nobody will satisfy.
  void finish() {
    if (!thread_.joinable()) return;
    closing_ = true;
    if (accepted_ == 0) {
      asio::io_context io;
      tcp::socket poke(io);
      boost::system::error_code ec;
      poke.connect(loopback(port_), ec);
    }
    thread_.join();
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<bool> closing_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

using Handler = asio::awaitable<Result<void>> (*)(tcp::socket, std::shared_ptr<const ProxyConfig>);

// One connection served by `handler` on the runtime; the test holds the web view's end.
struct HandlerRun {
  tcp::socket client;
  std::future<Result<void>> result;

  Result<void> outcome(std::chrono::seconds limit = 20s) {
    if (result.wait_for(limit) != std::future_status::ready) return fail("handler still running");
    return result.get();
  }
};

inline HandlerRun start_handler(Runtime& runtime, asio::io_context& io, Handler handler, ProxyConfig proxy) {
  tcp::acceptor acceptor(io, loopback(0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served{asio::any_io_executor(asio::make_strand(runtime.pool))};
  acceptor.accept(served);
  auto executor = served.get_executor();
  auto result = asio::co_spawn(executor, handler(std::move(served), std::make_shared<const ProxyConfig>(std::move(proxy))),
                               asio::use_future);
  return {std::move(client), std::move(result)};
}

// A port where nothing listens.
inline std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, loopback(0));
  return acceptor.local_endpoint().port();
}

inline std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace talv::relay::testkit
