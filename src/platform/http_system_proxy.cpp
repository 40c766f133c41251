/*
 * Chooses the proxy for one URL. It tries the scheme's own environment variable first, then
 * all_proxy, and only then asks GLib's resolver when a desktop session is running. no_proxy is
 * always taken from the environment, even when the proxy itself comes from the desktop.
 */
#include "platform/http_system_proxy.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace talv::http {
namespace {

// The lower-case name is tried first. A variable that is set but empty counts as unset, so the
// other spelling is tried next.
std::string env_either(const char* lower, const char* upper) {
  for (const char* name : {lower, upper})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

// Only where a desktop session runs: elsewhere the resolver modules could go looking for a proxy
// auto-configuration host on the network.
std::string desktop_proxy_for(std::string_view url) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !*desktop) return {};
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return {};
  std::string uri(url);
  GError* error = nullptr;
  // A blocking lookup with no cancellable. The returned list ends with a null entry.
  gchar** proxies = g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, &error);
  std::string chosen;
  if (proxies) {
    for (gchar** p = proxies; *p; ++p) {
      std::string_view candidate(*p);
      // A direct entry ahead of any usable proxy means going direct, so the result stays empty.
      if (candidate.starts_with("direct://")) break;
      if (candidate.starts_with("socks://")) {  // GLib's name for a SOCKS proxy of unknown version
        chosen = "socks5://" + std::string(candidate.substr(8));
        break;
      }
      if (candidate.starts_with("http://") || candidate.starts_with("https://") ||
          candidate.starts_with("socks4://") || candidate.starts_with("socks4a://") ||
          candidate.starts_with("socks5://") || candidate.starts_with("socks5h://")) {
        chosen = std::string(candidate);
        break;
      }
    }
    g_strfreev(proxies);
  }
  if (error) g_error_free(error);
  return chosen;
}

}  // namespace

SystemProxy system_proxy_for(std::string_view url) {
  SystemProxy sp;
  // Only an all-lower-case or all-upper-case scheme counts as https; "Https:" is looked up as
  // plain http.
  const bool https = url.starts_with("https:") || url.starts_with("HTTPS:");
  sp.proxy = https ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (sp.proxy.empty()) sp.proxy = env_either("all_proxy", "ALL_PROXY");
  sp.no_proxy = env_either("no_proxy", "NO_PROXY");
  if (sp.proxy.empty()) sp.proxy = desktop_proxy_for(url);
  return sp;
}

}  // namespace talv::http
