#pragma once
// The fixture site of the session-view tests, started as a child process on a loopback address.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"
#include "support/program_run.hpp"

namespace talv::fakes {

struct FixtureSite {
  test::ChildProcess child;
  std::string host;
  std::uint16_t port = 0;
  std::string scheme = "http";
  std::string url(const std::string& path) const { return scheme + "://" + host + ":" + std::to_string(port) + path; }
  FixtureSite() = default;
  FixtureSite(const FixtureSite&) = delete;
};

inline std::string fixture_site_script() { return test::source_dir() + "/tests/fakes/pages/fixture_site.py"; }

inline std::uint16_t read_fixture_site_port(const test::ChildProcess& child) {
  auto line = test::read_line(child, std::chrono::seconds(60));
  if (!line) throw std::runtime_error("fixture site did not start: " + line.error());
  return static_cast<std::uint16_t>(std::stoi(*line));
}

// Plain HTTP on 127.0.0.2: loopback, yet not one of the names the session proxy bypasses.
inline void start_fixture_site(FixtureSite& site, const std::string& host = "127.0.0.2") {
  site.host = host;
  site.child = test::spawn_with_output({"python3", fixture_site_script(), host});
  site.port = read_fixture_site_port(site.child);
}

// The same site over HTTPS, its certificate (for the host's IP, from a throw-away CA made in
// cert_dir) in cert_dir/server.pem: what test builds of the sessions are told to trust.
inline void start_tls_fixture_site(FixtureSite& site, const std::filesystem::path& cert_dir,
                                   const std::string& host = "127.0.0.2") {
  const std::string make = "import sys; sys.path.insert(0, sys.argv[1]); import test_ca; "
                           "test_ca.make_ca(sys.argv[2], ('IP:' + sys.argv[3],))";
  const auto maker = test::run_process({test::python(), "-c", make, test::source_dir() + "/tests/fakes", cert_dir.string(), host});
  if (maker.exit_code != 0) throw std::runtime_error("making the test certificates failed");
  site.host = host;
  site.scheme = "https";
  site.child = test::spawn_with_output({test::python(), fixture_site_script(), host, "--tls",
                                       (cert_dir / "server.pem").string(), (cert_dir / "server.key").string()});
  site.port = read_fixture_site_port(site.child);
}

}  // namespace talv::fakes
