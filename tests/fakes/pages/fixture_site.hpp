#pragma once
// The fixture site of the session-view tests, started as a child process on a loopback address.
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
  site.port = static_cast<std::uint16_t>(std::stoi(read_line(site.child, std::chrono::seconds(10))));
}

}  // namespace talv::fakes
