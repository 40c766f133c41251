#pragma once
// Addresses the program talks to, and the fallback default proxy. They are build settings; a test build alone may replace them
// (and name a CA file that the HTTP client then trusts) through the file named by the environment
// variable TALV_TEST_ENDPOINTS, one "key=value" per line, keys as the fields below. A release build
// reads no environment variable and no file here. A test build without that file uses a closed
// loopback port for every endpoint, never the public defaults.
#include <cstdint>
#include <string>

namespace talv::http {

struct Endpoints {
  std::string service_base_url;  // https://host/talv, no slash at the end
  std::string exit_ip_url;       // exit-IP echo, query "format=json"
  std::string geolocation_url;   // IP geolocation, path "/json/"
  std::string connectivity_url;  // answers 204, path "/generate_204"
  std::string portal_url;        // mainland search portal, path "/"
  std::string telegram_url;      // Telegram web client, path "/a/"
  std::string whatsapp_url;      // WhatsApp web client, its root
  std::string update_endpoint;   // update server pattern with {{target}}, {{arch}}, {{current_version}}
  std::string telegram_host;     // name looked up and connected to by the checks
  std::uint16_t telegram_port = 443;
  std::string ca_file;           // test builds only: extra trust anchor for TLS
  // The default proxy offered when the service's configuration cannot be had.
  std::string fallback_proxy_host;
  std::uint16_t fallback_proxy_port = 0;
  std::string fallback_proxy_username;
  std::string fallback_proxy_password;
};

// The endpoints of this build (in a test build read afresh on each call, so tests can switch).
Endpoints endpoints();

}  // namespace talv::http
