#pragma once
// Real upstream proxies for the tests, on loopback: squid with Basic authentication and microsocks
// with user name and password. Each fixture stops what it started.
#include <sys/stat.h>

#include <fstream>

#include "fakes/child_process.hpp"

namespace talv::fakes {

struct ProxyPeer {
  Child child;
  std::filesystem::path dir;
  std::uint16_t port = 0;
  ProxyPeer() = default;
  ProxyPeer(ProxyPeer&& o) noexcept { *this = std::move(o); }
  ProxyPeer& operator=(ProxyPeer&& o) noexcept {
    std::swap(child, o.child);
    std::swap(dir, o.dir);
    std::swap(port, o.port);
    return *this;
  }
  ~ProxyPeer() {
    stop(child);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// squid asking for Basic credentials user:password (any characters; the hash is made by openssl).
inline ProxyPeer start_squid(const std::string& user, const std::string& password) {
  ProxyPeer p;
  p.dir = make_temp_dir("squid");
  chmod(p.dir.c_str(), 0755);  // squid's helpers run as its own user
  auto hash_file = p.dir / "hash";
  {  // The password goes through a file, so any characters survive and none reach a shell.
    std::ofstream(p.dir / "pw") << password << "\n";
    int rc = std::system(("openssl passwd -apr1 -in '" + (p.dir / "pw").string() + "' > '" + hash_file.string() + "'").c_str());
    if (rc != 0) throw std::runtime_error("openssl passwd failed");
  }
  std::string hash;
  std::getline(std::ifstream(hash_file), hash);
  std::ofstream(p.dir / "htpasswd") << user << ":" << hash << "\n";
  chmod((p.dir / "htpasswd").c_str(), 0644);
  p.port = free_port();
  std::ofstream(p.dir / "squid.conf")
      << "http_port 127.0.0.1:" << p.port << "\n"
      << "pid_filename none\npinger_enable off\ncache deny all\ncache_mem 8 MB\naccess_log none\n"
      << "cache_log /dev/null\n"
      << "logfile_rotate 0\nvisible_hostname talv-test\ndns_nameservers 127.0.0.1\n"
      << "shutdown_lifetime 0 seconds\n"
      << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << (p.dir / "htpasswd").string() << "\n"
      << "auth_param basic children 2\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  p.child = spawn({"squid", "-N", "-f", (p.dir / "squid.conf").string()}, false);
  wait_for_port(p.port);
  return p;
}

inline ProxyPeer start_microsocks(const std::string& user, const std::string& password) {
  ProxyPeer p;
  p.port = free_port();
  p.child = spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(p.port), "-u", user, "-P", password}, false);
  wait_for_port(p.port);
  return p;
}

}  // namespace talv::fakes
