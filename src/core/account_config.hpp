#pragma once
// The account and proxy records, as stored in accounts.json and exchanged with the UI.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace talv {

// An upstream proxy. Used only when enabled and host is not empty; carries credentials only when both
// username and password are non-empty.
struct ProxyConfig {
  bool enabled = false;
  std::string serverType;  // "socks5" or "http" as the UI offers them; any text is kept
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;  // plain in memory; protected only inside accounts.json
  bool operator==(const ProxyConfig&) const = default;
};

// One account. Keys are written in declaration order.
struct AccountConfig {
  std::string id;  // empty when absent
  std::string name;
  std::string url;
  std::string platform = "custom";
  std::optional<ProxyConfig> proxy;
  std::optional<std::string> userAgent;
  std::optional<std::string> username;
  std::optional<std::string> nickname;
  bool operator==(const AccountConfig&) const = default;
};

// Readers for json::from_value / json::from_text and for nesting in other records (object or array form).
Result<ProxyConfig> read_proxy_config(json::Node n);
Result<AccountConfig> read_account_config(json::Node n);

// From a parsed command argument: errors without position.
Result<AccountConfig> account_config_from_value(const json::Value& v);
Result<ProxyConfig> proxy_config_from_value(const json::Value& v);

// accounts.json content: a JSON array of accounts; errors with position. Passwords are returned as
// stored; see unprotect_passwords.
Result<std::vector<AccountConfig>> account_list_from_text(std::string_view text);

// Every key, in declaration order; absent values as null.
json::Value proxy_config_to_value(const ProxyConfig& p);
json::Value account_config_to_value(const AccountConfig& a);
json::Value account_list_to_value(const std::vector<AccountConfig>& accounts);

// Compact JSON text of one record.
std::string write_proxy_config(const ProxyConfig& p);
std::string write_account_config(const AccountConfig& a);

// One plain path component the file system can hold: not empty, at most 255 bytes, not ending in a
// space or a dot, without "/", "\", ":" and control characters (U+0000-U+001F, U+007F).
inline constexpr std::size_t max_folder_name_bytes = 255;
bool is_folder_safe(std::string_view id);

// The host field of a proxy holds a host and nothing else: a name, an IPv4 address, or an IPv6 address
// with or without brackets. Anything a URL parser would take for a port, path, user name, query or
// fragment (":" outside an IPv6 address, "/", "\\", "?", "#", "@"), and the tabs and line breaks it
// drops, is refused: inside "scheme://host:port" such a host would override the port field. So is
// every other character the URL Standard's host parser refuses in a domain (NUL and the other
// controls, space, "%", "<", ">", "[", "]", "^", "|", DEL), typed or reached by its mapping (a
// full-width "／" or "："), and a number that is no IPv4 address ("256.1.1.1", "08.1").
inline constexpr std::string_view bad_proxy_host_error =
    "代理主机只能填写主机名或 IP 地址，不能带端口、路径或用户名（端口请填在端口栏）";

// The one form of a proxy host that every route saves, dials and shows: the URL Standard's host
// serialisation ("xn--bcher-kva.lan" for "bücher.lan", "proxylan" for a soft hyphen inside,
// "127.0.0.1" for "0x7f.1", "[::1]" for "::1"). Fails with bad_proxy_host_error. A host saved by an
// older version in another form ("Proxy.LAN") is read as this form wherever it is used.
Result<std::string> proxy_host_form(std::string_view host);
bool is_proxy_host(std::string_view host);

// A host that passed is_proxy_host, in its one form as it stands in a URL (an IPv6 address in
// brackets) and as a name to look up and connect to (without them).
std::string proxy_host_for_url(std::string_view host);
std::string proxy_host_for_connect(std::string_view host);

// A stored protected password that waits for a key that cannot be read now, in its stored form, with
// the proxy it was stored for.
struct WaitingPassword {
  std::string sealed;
  std::string serverType;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
};
// By account id (first account of an id).
using WaitingPasswords = std::map<std::string, WaitingPassword>;

// At rest in accounts.json: protect every proxy password before writing (fails rather than writing a
// password in the clear), unprotect after reading (a plain value stays as it is; one sealed with
// another key becomes no password). A password that waits for the key reads as no password too, and
// is given back in the result; protecting puts it back, unchanged, into an account of that id whose
// proxy has no password and still names the same server (type, host, port and user name as stored),
// so a save while the key is unreadable loses none, and never hands it to another server.
Result<void> protect_passwords(std::vector<AccountConfig>& accounts, const WaitingPasswords& waiting = {});
WaitingPasswords unprotect_passwords(std::vector<AccountConfig>& accounts);

}  // namespace talv
