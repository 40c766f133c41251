/*
 * Starts and stops the loopback helper processes the relay benchmark measures against. Each helper
 * gets a fresh temporary folder and a port from free_port, and its output is appended to out in
 * that folder. spawn puts the child in its own process group, so Peer's destructor can signal the
 * whole group, and started blocks until the port accepts connections. A Peer owns its pid and its
 * folder, and moving it sets the source's pid to -1 so only one destructor signals the process.
 * rss_kib reports the benchmark's own resident memory.
 */
#include "peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talv::bench {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Builds the null-terminated argv from pointers into the caller's strings before fork. The parent
// returns the child's pid, or -1 if fork failed. The child sends stdout and stderr to the log and
// execs, and exit code 127 marks a failed exec.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Makes the child a group leader whose group id equals its pid, so kill(-pid) in ~Peer also
  // reaches the processes the child starts.
  setpgid(0, 0);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(out, 1);
  dup2(out, 2);
  execvp(args[0], args.data());
  _exit(127);
}

std::string make_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talv-bench-XXXXXX").string();
  // mkdtemp rewrites the six X's in place in the string's buffer, so pattern then names the
  // created folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  chmod(pattern.c_str(), 0777);  // squid drops to its own user
  return pattern;
}

// Collects the command's whole standard output, 256 bytes at a time. If popen fails, the result is
// empty.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// If the port never opens, the local peer is destroyed while the exception unwinds, which kills
// the child and removes its folder.
Peer started(Peer peer, const char* what) {
  if (!wait_listening(peer.port)) throw std::runtime_error(std::string(what) + " did not start");
  return peer;
}

}  // namespace

// A pid of -1 (default or moved-from) skips signalling. SIGTERM goes to the whole group, then
// waitpid is polled every 10 ms up to 300 times (about 3 s). SIGKILL then hits any group member
// still alive, and the last waitpid reaps the leader if it has exited.
Peer::~Peer() {
  if (pid > 0) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
  }
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

// Binds port 0 on loopback so the kernel picks an unused port. The acceptor closes on return, and
// the child binds that port later.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// Tries a loopback connect up to 500 times, 20 ms apart (about 10 s), and returns true on the
// first success.
bool wait_listening(std::uint16_t port) {
  asio::io_context io;
  for (int i = 0; i < 500; ++i) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Peer start_microsocks(const std::string& user, const std::string& password) {
  Peer peer;
  peer.folder = make_folder();
  peer.port = free_port();
  peer.pid = spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(peer.port), "-u", user, "-P", password},
                   peer.folder + "/out");
  return started(std::move(peer), "microsocks");
}

Peer start_squid(const std::string& user, const std::string& password) {
  Peer peer;
  peer.folder = make_folder();
  peer.port = free_port();
  const auto& d = peer.folder;
  // The hash printed by the command ends with a newline, which ends the user:hash line.
  std::ofstream(d + "/htpasswd") << user << ":" << run_output("openssl passwd -apr1 '" + password + "'");
  std::ofstream(d + "/squid.conf") << "http_port 127.0.0.1:" << peer.port << "\n"
                                   << "pid_filename " << d << "/squid.pid\ncache_log " << d << "/cache.log\n"
                                   << "access_log none\ncache_store_log none\ncache deny all\ncache_mem 8 MB\n"
                                   << "max_filedescriptors 16384\npinger_enable off\nshutdown_lifetime 0 seconds\n"
                                   << "dns_nameservers 127.0.0.1\ncoredump_dir " << d << "\n"
                                   << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << d << "/htpasswd\n"
                                   << "auth_param basic children 4\nacl authed proxy_auth REQUIRED\n"
                                   << "http_access allow authed\nhttp_access deny all\n";
  // Makes the password file readable by every user, so the auth helper can read it whichever user
  // it runs as.
  chmod((d + "/htpasswd").c_str(), 0644);
  // -N keeps squid in the foreground, so the spawned pid is squid itself and ~Peer waits on it.
  peer.pid = spawn({"squid", "-N", "-f", d + "/squid.conf"}, d + "/out");
  return started(std::move(peer), "squid");
}

Peer start_socat(std::uint16_t target) {
  Peer peer;
  peer.folder = make_folder();
  peer.port = free_port();
  // With fork, socat serves each connection in a child process, which is one reason ~Peer signals
  // the whole group.
  peer.pid = spawn({"socat", "TCP-LISTEN:" + std::to_string(peer.port) + ",bind=127.0.0.1,fork,reuseaddr,backlog=4096",
                    "TCP:127.0.0.1:" + std::to_string(target)},
                   peer.folder + "/out");
  return started(std::move(peer), "socat");
}

// Parses the number after the 6-character VmRSS label. stol skips the leading spaces and stops at
// the unit. Returns 0 if the line is absent.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace talv::bench
