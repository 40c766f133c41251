#pragma once
// The service's runtime configuration and the default proxy offered to a new overseas account.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/account_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::network {

inline constexpr const char* kFetchConfigFailed = "拉取配置失败: ";
inline constexpr const char* kConfigParseFailed = "配置解析失败: ";

struct RemoteTranslationDefaults {
  bool enabled = false;
  std::string sourceLang;
  std::string targetLang;
  bool operator==(const RemoteTranslationDefaults&) const = default;
};

struct RemoteAppConfig {
  ProxyConfig defaultProxy;
  bool applyProxyOnMainlandOnly = true;
  std::optional<RemoteTranslationDefaults> translation;
  std::string announcement;
  std::string minClientVersion;
  bool operator==(const RemoteAppConfig&) const = default;
};

Result<RemoteAppConfig> read_remote_app_config(json::Node n);
Result<RemoteAppConfig> remote_app_config_from_text(std::string_view text);
json::Value to_json(const RemoteAppConfig& config);

// Built into the program; its proxy comes from the deployment's build settings.
RemoteAppConfig fallback_config();

// Full Unicode lower-casing (ICU, root locale).
std::string lower_case(std::string_view text);

boost::asio::awaitable<Result<RemoteAppConfig>> fetch_remote_config();
boost::asio::awaitable<Result<RemoteAppConfig>> fetch_app_config();
boost::asio::awaitable<Result<std::optional<ProxyConfig>>> resolve_default_proxy_for_new_account(std::string platformRegion);

}  // namespace talv::network
