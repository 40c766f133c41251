/*
 * Builds the set of addresses for this build. A release build returns the compiled-in build
 * settings and reads nothing else. A test build starts from a set that points every address at a
 * closed loopback port. It then applies the "key=value" lines of the file named by
 * TALV_TEST_ENDPOINTS on top of that set, and does so afresh on each call.
 */
#include "platform/http_endpoints.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "build_settings.hpp"
#include "core/files.hpp"

namespace talv::http {
namespace {

// The Telegram port is fixed at 443 and the CA file is left empty here; only a test build's
// override file can set either.
Endpoints built_in() {
  return Endpoints{
      .service_base_url = build::service_base_url,
      .exit_ip_url = build::exit_ip_url,
      .geolocation_url = build::geolocation_url,
      .connectivity_url = build::connectivity_url,
      .portal_url = build::portal_url,
      .telegram_url = build::telegram_url,
      .whatsapp_url = build::whatsapp_url,
      .update_endpoint = build::update_endpoint,
      .telegram_host = build::telegram_host,
      .telegram_port = 443,
      .ca_file = {},
      .fallback_proxy_host = build::fallback_proxy_host,
      .fallback_proxy_port = static_cast<std::uint16_t>(build::fallback_proxy_port),
      .fallback_proxy_username = build::fallback_proxy_username,
      .fallback_proxy_password = build::fallback_proxy_password,
  };
}

// std::from_chars into a 16-bit value rejects a sign, leading spaces, trailing text and anything
// above 65535, and on failure the port keeps its previous value. For example, "8443" gives 8443,
// while "70000", "443 " and "" each leave the port unchanged.
bool read_port(const std::string& value, std::uint16_t& port) {
  std::uint16_t parsed = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (ec != std::errc{} || p != value.data() + value.size()) return false;
  port = parsed;
  return true;
}

// If the file cannot be read, the endpoints stay as they are. Lines without '=' or starting with
// '#' are skipped, and unknown keys are ignored. A later line for the same key wins, and an empty
// value sets the field to empty.
void apply_overrides(Endpoints& e, const char* path) {
  const auto text = files::read_file(path);
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of a CRLF line ending, so that files written on Windows still match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "service_base_url") e.service_base_url = value;
    else if (key == "exit_ip_url") e.exit_ip_url = value;
    else if (key == "geolocation_url") e.geolocation_url = value;
    else if (key == "connectivity_url") e.connectivity_url = value;
    else if (key == "portal_url") e.portal_url = value;
    else if (key == "telegram_url") e.telegram_url = value;
    else if (key == "whatsapp_url") e.whatsapp_url = value;
    else if (key == "telegram_host") e.telegram_host = value;
    else if (key == "update_endpoint") e.update_endpoint = value;
    else if (key == "ca_file") e.ca_file = value;
    else if (key == "fallback_proxy_host") e.fallback_proxy_host = value;
    else if (key == "fallback_proxy_username") e.fallback_proxy_username = value;
    else if (key == "fallback_proxy_password") e.fallback_proxy_password = value;
    else if (key == "telegram_port") read_port(value, e.telegram_port);
    else if (key == "fallback_proxy_port") read_port(value, e.fallback_proxy_port);
  }
}

// A test build never talks to the public defaults: without an override file every endpoint is a
// closed loopback port, so a suite that forgot its fake fails fast instead of leaving the machine.
Endpoints unreachable() {
  const std::string dead = "https://127.0.0.1:9";
  // The update pattern keeps its placeholders so that the code filling them in still runs. The
  // fallback proxy keeps the build's values.
  return Endpoints{
      .service_base_url = dead + "/talv",
      .exit_ip_url = dead + "/?format=json",
      .geolocation_url = dead + "/json/",
      .connectivity_url = dead + "/generate_204",
      .portal_url = dead + "/",
      .telegram_url = dead + "/a/",
      .whatsapp_url = dead + "/",
      .update_endpoint = dead + "/{{target}}/{{arch}}/{{current_version}}",
      .telegram_host = "127.0.0.1",
      .telegram_port = 9,
      .ca_file = {},
      .fallback_proxy_host = build::fallback_proxy_host,
      .fallback_proxy_port = static_cast<std::uint16_t>(build::fallback_proxy_port),
      .fallback_proxy_username = build::fallback_proxy_username,
      .fallback_proxy_password = build::fallback_proxy_password,
  };
}

}  // namespace

// With if constexpr, a release build contains no getenv call at all. An empty TALV_TEST_ENDPOINTS
// counts as unset.
Endpoints endpoints() {
  if constexpr (build::test_build) {
    Endpoints e = unreachable();
    if (const char* path = std::getenv("TALV_TEST_ENDPOINTS"); path && *path) apply_overrides(e, path);
    return e;
  }
  return built_in();
}

}  // namespace talv::http
