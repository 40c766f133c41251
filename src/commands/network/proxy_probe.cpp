#include "commands/network/proxy_probe.hpp"

#include <algorithm>
#include <cctype>

#include "commands/network/name_lookup.hpp"
#include "platform/http_endpoints.hpp"

namespace talv::network {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value opt(const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool has_credentials(const ProxyConfig& p) {
  return p.username && !p.username->empty() && p.password && !p.password->empty();
}

std::string probe_scheme(const ProxyConfig& p) { return lower_ascii(p.serverType) == "socks5" ? "socks5h" : "http"; }

std::optional<std::string> text_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A body that could not be read takes the same path as one that is not JSON.
Result<json::Value> body_as_json(const http::Reply& reply) {
  if (!reply.body) return fail(reply.body.error().description);
  return json::parse(*reply.body);
}

// The user typed the proxy's name: a name that does not resolve is said in the same words whether
// the transport met it as the proxy's (HTTP) or as the host it dialled (SOCKS).
std::string failure_text(const http::Error& e) {
  constexpr std::string_view proxy_words = "could not resolve proxy";
  if (e.kind == http::ErrorKind::resolve_proxy && e.description.starts_with(proxy_words))
    return "could not resolve host" + e.description.substr(proxy_words.size());
  return e.description;
}

}  // namespace

json::Value to_json(const ProbeResult& r) {
  json::Value v = json::Value::object();
  v["success"] = r.success;
  v["ip"] = opt(r.ip);
  v["latencyMs"] = opt(r.latencyMs);
  v["error"] = opt(r.error);
  return v;
}

json::Value to_json(const ProxyDiagnosis& d) {
  json::Value v = json::Value::object();
  v["success"] = d.success;
  v["exitIp"] = opt(d.exitIp);
  v["latencyMs"] = opt(d.latencyMs);
  v["country"] = opt(d.country);
  v["isp"] = opt(d.isp);
  v["googleOk"] = d.googleOk;
  v["telegramOk"] = d.telegramOk;
  v["whatsappOk"] = d.whatsappOk;
  v["localDnsTelegram"] = d.localDnsTelegram;
  v["error"] = opt(d.error);
  return v;
}

std::string probe_proxy_url(const ProxyConfig& p) {
  std::string url = probe_scheme(p) + "://";
  if (has_credentials(p)) url += *p.username + ":" + *p.password + "@";
  return url + proxy_host_for_url(p.host) + ":" + std::to_string(p.port);
}

bool proxy_applies(const std::optional<ProxyConfig>& proxy) { return proxy && proxy->enabled && !proxy->host.empty(); }

Result<http::Client> probe_client(const std::optional<ProxyConfig>& proxy, std::chrono::milliseconds limit) {
  auto client = http::make_client(limit);
  std::optional<http::ProxyEndpoint> endpoint;
  if (proxy_applies(proxy)) {
    // The address is parsed without the credentials, which travel beside it unescaped: a password
    // holding "@", ":" or "/" would otherwise break the URL.
    // The same hosts as a saved account takes, in the one form every route uses: a port or path
    // inside the host field would win over the port field. The URL parser only checks the port.
    auto host = proxy_host_form(proxy->host);
    if (!host) return fail(kProxyFormatError + host.error());
    auto parsed = http::parse_proxy_url(probe_scheme(*proxy) + "://" + *host + ":" + std::to_string(proxy->port));
    if (!parsed) return fail(kProxyFormatError + parsed.error());
    endpoint = std::move(*parsed);
    endpoint->host = proxy_host_for_connect(*host);
    if (has_credentials(*proxy)) {
      endpoint->username = *proxy->username;
      endpoint->password = *proxy->password;
    }
  }
  if (!client) return fail(client.error());
  if (endpoint) {
    client->proxy_mode = http::ProxyMode::explicit_proxy;
    client->proxy = std::move(*endpoint);
  }
  return client;
}

awaitable<Result<ProbeResult>> probe_exit_ip(std::optional<ProxyConfig> proxy) {
  auto client = probe_client(proxy, 8s);
  if (!client) co_return fail(client.error());
  http::Request request;
  request.url = http::endpoints().exit_ip_url;
  auto reply = co_await http::send(*client, std::move(request));
  ProbeResult result;
  if (!reply) {
    result.error = kNodeConnectFailed + failure_text(reply.error());
    co_return result;
  }
  result.latencyMs = whole_ms(reply->latency);
  auto body = body_as_json(*reply);
  if (!body) {
    result.error = kIpParseFailed + body.error();
    co_return result;
  }
  result.success = true;
  result.ip = text_at(*body, "ip").value_or("Unknown");
  co_return result;
}

awaitable<bool> probe_reachable(http::Client client, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.head_only = true;
  auto reply = co_await http::send(std::move(client), std::move(request));
  co_return reply && reply->status >= 200 && reply->status <= 399;
}

awaitable<Result<ProbeResult>> check_proxy_connectivity(std::optional<ProxyConfig> proxy) {
  co_return co_await probe_exit_ip(std::move(proxy));
}

awaitable<std::vector<std::string>> local_lookup(std::string host) {
  std::vector<std::string> out;
  auto results = co_await look_up_within(std::move(host), 443, local_lookup_limit);
  if (!results || !*results) co_return out;
  for (const auto& endpoint : **results) {
    auto address = endpoint.address();
    // The plain address text: a link-local IPv6 answer carries no "%scope" suffix.
    if (address.is_v6()) {
      auto v6 = address.to_v6();
      v6.scope_id(0);
      address = v6;
    }
    std::string text = address.to_string();
    if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
  }
  co_return out;
}

awaitable<Result<ProxyDiagnosis>> diagnose_proxy(std::optional<ProxyConfig> proxy) {
  const http::Endpoints ep = http::endpoints();
  ProxyDiagnosis report;
  // Directly through the system resolver, never through the proxy, before any request.
  report.localDnsTelegram = co_await local_lookup(ep.telegram_host);

  auto client = probe_client(proxy, 12s);
  if (!client) co_return fail(client.error());

  http::Request geo;
  geo.url = ep.geolocation_url;
  auto reply = co_await http::send(*client, std::move(geo));
  if (!reply) {
    report.error = kExitProbeFailed + failure_text(reply.error());
  } else {
    report.latencyMs = whole_ms(reply->latency);
    if (auto body = body_as_json(*reply)) {
      report.exitIp = text_at(*body, "ip");
      report.country = text_at(*body, "country_name");
      if (!report.country) report.country = text_at(*body, "country");
      report.isp = text_at(*body, "org");
      report.success = report.exitIp.has_value();
    }
  }
  if (!report.exitIp) {
    // The fallback's own set-up failure is ignored: the report stays as it is.
    if (auto probe = co_await probe_exit_ip(proxy)) {
      report.success = probe->success;
      report.exitIp = probe->ip;
      report.latencyMs = probe->latencyMs;
      if (!report.error) report.error = probe->error;
    }
  }
  report.googleOk = co_await probe_reachable(*client, ep.connectivity_url);
  report.telegramOk = co_await probe_reachable(*client, ep.telegram_url);
  report.whatsappOk = co_await probe_reachable(*client, ep.whatsapp_url);
  co_return report;
}

}  // namespace talv::network
