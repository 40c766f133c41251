// What a process started beside a running relay gets of it. WebKit starts its helpers with every
// descriptor that lacks close-on-exec, so a relay socket without the flag would live on in each: a
// tunnel the relay closes stays open for its peer, and a stopped relay's port goes on listening.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "platform/shell_commands.hpp"
#include "relay_test_kit.hpp"
#include "support/temp_folder.hpp"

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

// The user's default program for http links, through the XDG folders of this test alone: it notes
// its process id and stays, holding whatever it was given.
pid_t open_link_in_staying_program(const fs::path& home) {
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const fs::path pid_file = home / "handler.pid", handler = home / "handler.sh";
  write(handler, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
  fs::permissions(handler, fs::perms::owner_all);
  write(home / "data" / "applications" / "talv-stay.desktop",
        "[Desktop Entry]\nType=Application\nName=stay\nExec=" + handler.string() + " %u\nMimeType=x-scheme-handler/http;\n");
  write(home / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/http=talv-stay.desktop\n");
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (home / "none").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  if (!platform::open_in_default_program("http://127.0.0.1:9/")) return -1;
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(pid_file);
    pid_t pid = -1;
    if (in >> pid && fs::exists("/proc/" + std::to_string(pid) + "/fd")) {
      // Until it has become `sleep`, it may still be the shell that reads the script.
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (comm >> name && name == "sleep") return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// What `child` holds of the relay, the HTTP client and the pipes made since `pipes_before`.
std::vector<std::string> held_by(pid_t child, std::uint16_t relay_port, std::uint16_t upstream_port,
                                 std::uint16_t request_port, const std::set<unsigned long>& pipes_before) {
  std::vector<std::string> held;
  const auto tcp_table = tcp_sockets();
  const auto unix_ones = unix_sockets();
  for (const auto inode : inodes_of(child, "socket")) {
    if (const auto it = tcp_table.find(inode); it != tcp_table.end()) {
      const auto& ends = it->second;
      if (ends.local_port == relay_port) held.push_back("a relay socket on its port " + std::to_string(ends.local_port));
      if (ends.remote_port == upstream_port) held.push_back("the relay's connection to its upstream");
      if (ends.remote_port == request_port) held.push_back("the HTTP client's connection");
    } else if (unix_ones.contains(inode)) {
      held.push_back("a local socket (socket:[" + std::to_string(inode) + "])");
    }
  }
  for (const auto inode : inodes_of(child, "pipe"))
    if (!pipes_before.contains(inode)) held.push_back("a pipe made since (pipe:[" + std::to_string(inode) + "])");
  return held;
}

std::string listed(const std::vector<std::string>& items) {
  std::ostringstream list;
  for (const auto& item : items) list << "\n  " << item;
  return list.str();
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
  const auto reset_signal = reset_now.get_future().share();
  ScriptedPeer upstream([&](tcp::socket& s) {
    // The test's own end must not live on in the helper either, or its reset would not reach the relay.
    ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
    receive_head(s);
    send(s, "HTTP/1.1 200 OK\r\n\r\n");
    receive(s, 4);
    send(s, "pong");
    reset_signal.wait_for(20s);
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
  const auto in_helper = held_by(helper, relay->port, upstream.port(), silent_port, pipes_before);
  EXPECT_TRUE(in_helper.empty()) << "the helper holds:" << listed(in_helper);
  test::TempFolder home;
  const pid_t link_program = open_link_in_staying_program(home.path());
  EXPECT_GT(link_program, 0) << "the link's program did not start";
  if (link_program > 0) {
    const auto in_link_program = held_by(link_program, relay->port, upstream.port(), silent_port, pipes_before);
    EXPECT_TRUE(in_link_program.empty()) << "the link's program holds:" << listed(in_link_program);
    ::kill(link_program, SIGKILL);
  }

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
