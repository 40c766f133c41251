#pragma once
// Proxy hosts as every route reads them alike (saving, opening directly or through a relay, the probe,
// the relay itself). Refused: each character the URL Standard's host parser refuses in a domain,
// inside a name, typed or reached by its mapping; numbers that are no IPv4 address; and the forms
// users really produce (a zone or escape pasted after an address, a stray space). Taken: hosts in
// their one form, and hosts typed otherwise with the form every route uses instead.
#include <string>
#include <string_view>
#include <vector>

namespace talv::test {

inline std::vector<std::string> refused_proxy_hosts() {
  using namespace std::string_view_literals;
  std::vector<std::string> hosts;
  for (const char c : "\0\t\n\r #%/:<>?@[\\]^|\x01\x1b\x1f\x7f"sv) hosts.push_back(std::string("proxy") + c + "lan");
  for (const char* host : {"a%b", "127.0.0.1%00", "127.0.0.1%lo", "[::1%lo]", "fe80::1%eth0", "[::1 ]", " localhost",
                           "localhost ", "proxy.lan\t", "ex<ample>.lan", "p|pe.lan", "car^et.lan",
                           // Full-width "%", "/" and ":" map to the ASCII ones.
                           "proxy\uFF05lan", "proxy\uFF0Flan", "proxy\uFF1A8080", "256.1.1.1", "1.2.3.4.5", "08.1",
                           "proxy.0x100", "\u00AD"})
    hosts.emplace_back(host);
  return hosts;
}

struct ProxyHostForm {
  std::string typed;
  std::string form;  // as it stands in a URL: an IPv6 address in brackets
};

inline std::vector<ProxyHostForm> proxy_host_forms() {
  return {
      {"proxy.lan", "proxy.lan"},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "[::1]"},
      {"::1", "[::1]"},
      {"[0:0::1]", "[::1]"},
      {"bücher.lan", "xn--bcher-kva.lan"},
      {"прокси.lan", "xn--h1adldfi.lan"},
      {"proxy\u00ADlan", "proxylan"},  // soft hyphen
      {"a\u200Bb.lan", "ab.lan"},      // zero-width space
      {"0x7f.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      // Ways of typing a name the named-host runs resolve, so a route that looked it up as typed fails.
      {"Proxy.LAN", "proxy.lan"},
      {"pro\u00ADxy.lan", "proxy.lan"},
      {"\uFF50\uFF52\uFF4F\uFF58\uFF59\u3002lan", "proxy.lan"},  // full-width letters, ideographic full stop
  };
}

// The typed hosts of proxy_host_forms() that name the named-host runs' "proxy.lan" in another form.
inline std::vector<std::string> other_forms_of_proxy_lan() {
  std::vector<std::string> typed;
  for (const auto& [host, form] : proxy_host_forms())
    if (form == "proxy.lan" && host != form) typed.push_back(host);
  return typed;
}

}  // namespace talv::test
