#pragma once
// Proxy test and diagnosis: an exit-IP probe through an upstream proxy, and a fuller report with
// geolocation, site reachability and the local lookup of the Telegram host.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/account_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace talv::network {

inline constexpr const char* kProxyFormatError = "代理格式错误: ";
inline constexpr const char* kNodeConnectFailed = "节点连接失败: ";
inline constexpr const char* kIpParseFailed = "IP 解析失败: ";
inline constexpr const char* kExitProbeFailed = "出口探测失败: ";

struct ProbeResult {
  bool success = false;
  std::optional<std::string> ip;
  std::optional<std::uint64_t> latencyMs;
  std::optional<std::string> error;
  bool operator==(const ProbeResult&) const = default;
};

struct ProxyDiagnosis {
  bool success = false;
  std::optional<std::string> exitIp;
  std::optional<std::uint64_t> latencyMs;
  std::optional<std::string> country;
  std::optional<std::string> isp;
  bool googleOk = false;
  bool telegramOk = false;
  bool whatsappOk = false;
  std::vector<std::string> localDnsTelegram;
  std::optional<std::string> error;
};

json::Value to_json(const ProbeResult& r);
json::Value to_json(const ProxyDiagnosis& d);

// "socks5h://user:password@host:port" or "http://host:port", as the text that names the probe route.
std::string probe_proxy_url(const ProxyConfig& proxy);

// Whether a proxy takes part at all: given, enabled and with a host.
bool proxy_applies(const std::optional<ProxyConfig>& proxy);

// A probe client with the given limit, through the proxy when one applies, else the system's settings.
// Fails with "代理格式错误: " and the parser's message, or the client's own description.
Result<http::Client> probe_client(const std::optional<ProxyConfig>& proxy, std::chrono::milliseconds limit);

boost::asio::awaitable<Result<ProbeResult>> probe_exit_ip(std::optional<ProxyConfig> proxy);
boost::asio::awaitable<bool> probe_reachable(http::Client client, std::string url);

boost::asio::awaitable<Result<ProbeResult>> check_proxy_connectivity(std::optional<ProxyConfig> proxy);
boost::asio::awaitable<Result<ProxyDiagnosis>> diagnose_proxy(std::optional<ProxyConfig> proxy);

// Distinct addresses that the system resolver gives for host:443, off the runtime's threads; empty when
// it fails or gives no answer within the limit.
inline constexpr std::chrono::seconds local_lookup_limit{5};
boost::asio::awaitable<std::vector<std::string>> local_lookup(std::string host);

}  // namespace talv::network
