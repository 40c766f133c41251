#pragma once
// The fixture site of the session-view tests, started as a child process on a loopback address.
#include <filesystem>
#include <string>

#include "fakes/child_process.hpp"

namespace talv::fakes {

struct FixtureSite {
  Child child;
  std::string host;
  std::uint16_t port = 0;
  std::string scheme = "http";
  std::string url(const std::string& path) const { return scheme + "://" + host + ":" + std::to_string(port) + path; }
  FixtureSite() = default;
  FixtureSite(const FixtureSite&) = delete;
  ~FixtureSite() { stop(child); }
};

inline std::string fixture_site_script() {
  const char* src = std::getenv("TALV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/fakes/pages/fixture_site.py";
}

// Plain HTTP on 127.0.0.2: loopback, yet not one of the names the session proxy bypasses.
inline void start_fixture_site(FixtureSite& site, const std::string& host = "127.0.0.2") {
  site.host = host;
  site.child = spawn({"python3", fixture_site_script(), host});
  site.port = static_cast<std::uint16_t>(std::stoi(read_line(site.child, std::chrono::seconds(60))));
}

// The same site over HTTPS, its certificate (for the host's IP, from a throw-away CA made in
// cert_dir) in cert_dir/server.pem: what test builds of the sessions are told to trust.
inline void start_tls_fixture_site(FixtureSite& site, const std::filesystem::path& cert_dir,
                                   const std::string& host = "127.0.0.2") {
  const std::string make = "import sys; sys.path.insert(0, sys.argv[1]); import test_ca; "
                           "test_ca.make_ca(sys.argv[2], ('IP:' + sys.argv[3],))";
  Child maker = spawn({python(), "-c", make, source_dir() + "/tests/fakes", cert_dir.string(), host}, false);
  int status = 0;
  waitpid(maker.pid, &status, 0);
  maker.pid = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("making the test certificates failed");
  site.host = host;
  site.scheme = "https";
  site.child = spawn({python(), fixture_site_script(), host, "--tls", (cert_dir / "server.pem").string(),
                      (cert_dir / "server.key").string()});
  site.port = static_cast<std::uint16_t>(std::stoi(read_line(site.child, std::chrono::seconds(60))));
}

}  // namespace talv::fakes
