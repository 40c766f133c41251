#pragma once
// Proxy hosts that every route refuses alike (saving, opening directly or through a relay, the probe,
// the relay itself): each character the URL Standard's host parser refuses in a domain, inside a
// name, and the forms users really produce (a zone or escape pasted after an address, a stray space).
#include <string>
#include <string_view>
#include <vector>

namespace talv::test {

inline std::vector<std::string> refused_proxy_hosts() {
  using namespace std::string_view_literals;
  std::vector<std::string> hosts;
  for (const char c : "\0\t\n\r #%/:<>?@[\\]^|\x01\x1b\x1f\x7f"sv) hosts.push_back(std::string("proxy") + c + "lan");
  for (const char* host : {"a%b", "127.0.0.1%00", "127.0.0.1%lo", "[::1%lo]", "fe80::1%eth0", "[::1 ]", " localhost",
                           "localhost ", "proxy.lan\t", "ex<ample>.lan", "p|pe.lan", "car^et.lan"})
    hosts.emplace_back(host);
  return hosts;
}

}  // namespace talv::test
