#include "core/account_config.hpp"

#include <algorithm>

#include "core/protect.hpp"
#include "core/url_host.hpp"

namespace talv {

Result<ProxyConfig> read_proxy_config(json::Node n) {
  static const json::Fields<ProxyConfig> fields{
      json::required_field("enabled", &ProxyConfig::enabled, json::read_bool),
      json::required_field("serverType", &ProxyConfig::serverType, json::read_string),
      json::required_field("host", &ProxyConfig::host, json::read_string),
      json::required_field("port", &ProxyConfig::port, json::read_u16),
      json::optional_field("username", &ProxyConfig::username, json::or_null(json::read_string)),
      json::optional_field("password", &ProxyConfig::password, json::or_null(json::read_string)),
  };
  return json::read_record<ProxyConfig>(n, "ProxyConfig", fields);
}

Result<AccountConfig> read_account_config(json::Node n) {
  static const json::Fields<AccountConfig> fields{
      json::optional_field("id", &AccountConfig::id, json::read_string),
      json::required_field("name", &AccountConfig::name, json::read_string),
      json::required_field("url", &AccountConfig::url, json::read_string),
      json::optional_field("platform", &AccountConfig::platform, json::read_string),
      json::optional_field("proxy", &AccountConfig::proxy, json::or_null(read_proxy_config)),
      json::optional_field("userAgent", &AccountConfig::userAgent, json::or_null(json::read_string)),
      json::optional_field("username", &AccountConfig::username, json::or_null(json::read_string)),
      json::optional_field("nickname", &AccountConfig::nickname, json::or_null(json::read_string)),
  };
  return json::read_record<AccountConfig>(n, "AccountConfig", fields);
}

Result<AccountConfig> account_config_from_value(const json::Value& v) { return json::from_value(v, read_account_config); }

Result<ProxyConfig> proxy_config_from_value(const json::Value& v) { return json::from_value(v, read_proxy_config); }

Result<std::vector<AccountConfig>> account_list_from_text(std::string_view text) {
  return json::from_text(text, json::array_of(read_account_config));
}

namespace {
json::Value or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }
}  // namespace

json::Value proxy_config_to_value(const ProxyConfig& p) {
  json::Value v = json::Value::object();
  v["enabled"] = p.enabled;
  v["serverType"] = p.serverType;
  v["host"] = p.host;
  v["port"] = p.port;
  v["username"] = or_null(p.username);
  v["password"] = or_null(p.password);
  return v;
}

json::Value account_config_to_value(const AccountConfig& a) {
  json::Value v = json::Value::object();
  v["id"] = a.id;
  v["name"] = a.name;
  v["url"] = a.url;
  v["platform"] = a.platform;
  v["proxy"] = a.proxy ? proxy_config_to_value(*a.proxy) : json::Value(nullptr);
  v["userAgent"] = or_null(a.userAgent);
  v["username"] = or_null(a.username);
  v["nickname"] = or_null(a.nickname);
  return v;
}

json::Value account_list_to_value(const std::vector<AccountConfig>& accounts) {
  json::Value list = json::Value::array();
  for (const auto& a : accounts) list.push_back(account_config_to_value(a));
  return list;
}

std::string write_proxy_config(const ProxyConfig& p) { return json::compact(proxy_config_to_value(p)); }

std::string write_account_config(const AccountConfig& a) { return json::compact(account_config_to_value(a)); }

bool is_folder_safe(std::string_view id) {
  if (id.empty() || id.size() > max_folder_name_bytes || id.back() == ' ' || id.back() == '.') return false;
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

namespace {

bool is_ipv6_literal(std::string_view bracketed) {
  // The URL Standard's host parser reads a bracketed host as an IPv6 address and nothing else.
  return bracketed.size() > 2 && bracketed.front() == '[' && bracketed.back() == ']' &&
         bracketed.substr(1, bracketed.size() - 2).find_first_of("[]") == std::string_view::npos;
}

std::string in_brackets(std::string_view host) {
  std::string text = "[";
  text += host;
  text += ']';
  return text;
}

Result<std::string> refused_host() { return fail(std::string(bad_proxy_host_error)); }

}  // namespace

Result<std::string> proxy_host_form(std::string_view host) {
  if (host.empty()) return refused_host();
  std::string bracketed;
  if (host.front() == '[' || host.find(':') != std::string_view::npos) {
    bracketed = host.front() == '[' ? std::string(host) : in_brackets(host);
    if (!is_ipv6_literal(bracketed)) return refused_host();
    host = bracketed;
  } else {
    // Refused as typed, before the parser sees them: it would percent-decode a "%" and drop tabs and
    // line breaks, so a host read from the text would differ from the one in the field.
    constexpr std::string_view forbidden = " #%/<>?@[\\]^|";
    const bool clean = std::ranges::none_of(host, [forbidden](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7f || forbidden.find(c) != std::string_view::npos;
    });
    if (!clean) return refused_host();
  }
  // One parse for every route: the resolver behind a relay, the probe and WebKit then all read the
  // same name, and a host the direct route cannot read is refused everywhere.
  auto parsed = url::parse_host(host, false);
  if (!parsed) return refused_host();
  return parsed;
}

bool is_proxy_host(std::string_view host) { return proxy_host_form(host).has_value(); }

std::string proxy_host_for_url(std::string_view host) {
  auto form = proxy_host_form(host);
  return form ? std::move(*form) : std::string(host);
}

std::string proxy_host_for_connect(std::string_view host) {
  std::string form = proxy_host_for_url(host);
  if (form.size() > 2 && form.front() == '[' && form.back() == ']') return form.substr(1, form.size() - 2);
  return form;
}

namespace {

// An empty user name and none are the same to a proxy: credentials need both parts non-empty.
// A host stored by an older version in another form ("Proxy.LAN") names the server its form names.
bool same_server(const ProxyConfig& p, const WaitingPassword& w) {
  return p.serverType == w.serverType && proxy_host_for_url(p.host) == proxy_host_for_url(w.host) &&
         p.port == w.port && p.username.value_or("") == w.username.value_or("");
}

}  // namespace

Result<void> protect_passwords(std::vector<AccountConfig>& accounts, const WaitingPasswords& waiting) {
  for (auto& a : accounts) {
    if (!a.proxy) continue;
    auto& password = a.proxy->password;
    if (!password || password->empty()) {
      // A blank password beside one that waits for the key is the form showing what it could not read.
      auto kept = waiting.find(a.id);
      if (kept != waiting.end() && same_server(*a.proxy, kept->second)) password = kept->second.sealed;
      continue;  // an empty text hides nothing and needs no key
    }
    auto sealed = protect::protect_text(*password);
    if (!sealed) return fail(std::move(sealed.error()));
    password = std::move(*sealed);
  }
  return {};
}

WaitingPasswords unprotect_passwords(std::vector<AccountConfig>& accounts) {
  WaitingPasswords waiting;
  for (auto& a : accounts) {
    if (!a.proxy || !a.proxy->password) continue;
    auto opened = protect::open_text(*a.proxy->password);
    if (!opened && opened.error().kind == protect::OpenFailure::key_unavailable)
      waiting.try_emplace(a.id, WaitingPassword{*a.proxy->password, a.proxy->serverType, a.proxy->host,
                                                a.proxy->port, a.proxy->username});
    a.proxy->password = opened ? std::optional<std::string>(std::move(*opened)) : std::nullopt;
  }
  return waiting;
}

}  // namespace talv
