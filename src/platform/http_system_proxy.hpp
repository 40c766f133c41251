#pragma once
// The system's proxy settings for one request: the proxy environment variables first (either letter
// case; libcurl itself ignores an upper-case HTTP_PROXY), else the desktop's settings through GLib.
#include <string>
#include <string_view>

namespace talv::http {

struct SystemProxy {
  std::string proxy;     // empty for a direct connection
  std::string no_proxy;  // host patterns that go direct
};

SystemProxy system_proxy_for(std::string_view url);

}  // namespace talv::http
