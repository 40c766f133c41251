// What a process started beside a running relay gets of it. WebKit starts its helpers with every
// descriptor that lacks close-on-exec, so a relay socket without the flag would live on in each: a
// tunnel the relay closes stays open for its peer, and a stopped relay's port goes on listening.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "commands/relay/http_connect_codec.hpp"
#include "commands/relay/relay_lifecycle.hpp"
#include "fakes/await_result.hpp"
#include "platform/http_client.hpp"
#include "relay_test_kit.hpp"

extern char** environ;

namespace talv::relay {
namespace {
using namespace testkit;
namespace fs = std::filesystem;

struct TcpEnds {
  unsigned local_port = 0;
  unsigned remote_port = 0;
};

// Socket inode -> ports, from the kernel's table of this network namespace.
std::map<unsigned long, TcpEnds> tcp_sockets() {
  std::map<unsigned long, TcpEnds> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto port = [](const std::string& end) { return std::stoul(end.substr(end.find(':') + 1), nullptr, 16); };
      if (inode != 0) sockets[inode] = {static_cast<unsigned>(port(local)), static_cast<unsigned>(port(remote))};
    }
  }
  return sockets;
}

std::set<unsigned long> unix_sockets() {
  std::set<unsigned long> inodes;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state;
    unsigned long inode = 0;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode;
    inodes.insert(inode);
  }
  return inodes;
}

// The inodes behind a process's descriptors of one kind ("socket" or "pipe").
std::set<unsigned long> inodes_of(pid_t pid, const std::string& kind) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with(kind + ":[")) inodes.insert(std::stoul(target.substr(kind.size() + 2)));
  }
  return inodes;
}

// A helper as WebKit starts one: every descriptor without close-on-exec passes to it.
pid_t start_helper() {
  pid_t pid = -1;
  const char* argv[] = {"sleep", "60", nullptr};
  if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

bool refused_within(std::uint16_t port, std::chrono::milliseconds limit) {
  asio::io_context io;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(loopback(port), ec);
    if (ec == asio::error::connection_refused) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(RelayDescriptors, AHelperStartedWhileTunnelsAndRequestsAreOpenGetsNoneOfThem) {
  Runtime runtime;
  asio::io_context io;
  const auto pipes_before = inodes_of(::getpid(), "pipe");

  std::promise<void> reset_now;
  ScriptedPeer upstream([&](tcp::socket& s) {
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    receive(s, 4);
    send(s, "pong");
    reset_now.get_future().wait();
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
  });
  auto relay = start_local_relay(runtime.executor(), proxy_at(upstream.port()));
  ASSERT_TRUE(relay);
  auto client = connect_to(io, relay->port);
  send(client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(client, connect_established.size()), std::string(connect_established));
  send(client, "ping");
  ASSERT_EQ(receive(client, 4), "pong");  // both directions have moved bytes through their pipes

  // A request of the program's HTTP client, connected and waiting for its answer.
  tcp::acceptor silent(io, loopback(0));
  const auto silent_port = silent.local_endpoint().port();
  auto request = std::async(std::launch::async, [silent_port] {
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(silent_port) + "/";
    auto c = http::make_client(std::chrono::seconds(20)).value();
    c.proxy_mode = http::ProxyMode::none;
    return fakes::run_awaitable(http::send(c, r));
  });
  tcp::socket held_request(io);
  silent.accept(held_request);

  const pid_t helper = start_helper();
  ASSERT_GT(helper, 0);
  std::vector<std::string> inherited;
  const auto tcp = tcp_sockets();
  const auto unix_ones = unix_sockets();
  for (const auto inode : inodes_of(helper, "socket")) {
    if (const auto it = tcp.find(inode); it != tcp.end()) {
      const auto& ends = it->second;
      if (ends.local_port == relay->port) inherited.push_back("a relay socket on its port " + std::to_string(ends.local_port));
      if (ends.remote_port == upstream.port()) inherited.push_back("the relay's connection to its upstream");
      if (ends.remote_port == silent_port) inherited.push_back("the HTTP client's connection");
    } else if (unix_ones.contains(inode)) {
      inherited.push_back("a local socket (socket:[" + std::to_string(inode) + "])");
    }
  }
  for (const auto inode : inodes_of(helper, "pipe"))
    if (!pipes_before.contains(inode)) inherited.push_back("a pipe made since (pipe:[" + std::to_string(inode) + "])");
  std::ostringstream list;
  for (const auto& what : inherited) list << "\n  " << what;
  EXPECT_TRUE(inherited.empty()) << "the helper holds:" << list.str();

  // While the helper runs, the relay's end of a tunnel reaches the web view's side at once...
  reset_now.set_value();
  upstream.finish();
  EXPECT_EQ(receive_within(client, 1, 3s), "");
  boost::system::error_code ec;
  for (int i = 0; i < 100 && !ec; ++i) {
    asio::write(client, asio::buffer("more", 4), ec);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ec) << "the web view's side of the tunnel stayed open";
  // ...and a stopped relay's port closes.
  const auto port = relay->port;
  relay->handle.fire();
  EXPECT_TRUE(refused_within(port, 3s)) << "the stopped relay's port still takes connections";

  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  held_request.close();
  (void)request.get();
}

}  // namespace
}  // namespace talv::relay
