#include "commands/network/remote_config.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/network/network_env.hpp"
#include "commands/service/service_exchange.hpp"
#include "core/status_text.hpp"
#include "platform/http_endpoints.hpp"

namespace talv::network {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

Result<RemoteTranslationDefaults> read_translation_defaults(json::Node n) {
  static const json::Fields<RemoteTranslationDefaults> fields{
      json::required_field("enabled", &RemoteTranslationDefaults::enabled, json::read_bool),
      json::required_field("sourceLang", &RemoteTranslationDefaults::sourceLang, json::read_string),
      json::required_field("targetLang", &RemoteTranslationDefaults::targetLang, json::read_string),
  };
  return json::read_record<RemoteTranslationDefaults>(n, "RemoteTranslationDefaults", fields);
}

}  // namespace

Result<RemoteAppConfig> read_remote_app_config(json::Node n) {
  static const json::Fields<RemoteAppConfig> fields{
      json::required_field("defaultProxy", &RemoteAppConfig::defaultProxy, read_proxy_config),
      json::optional_field("applyProxyOnMainlandOnly", &RemoteAppConfig::applyProxyOnMainlandOnly, json::read_bool),
      json::optional_field("translation", &RemoteAppConfig::translation, json::or_null(read_translation_defaults)),
      json::optional_field("announcement", &RemoteAppConfig::announcement, json::read_string),
      json::optional_field("minClientVersion", &RemoteAppConfig::minClientVersion, json::read_string),
  };
  return json::read_record<RemoteAppConfig>(n, "RemoteAppConfig", fields);
}

Result<RemoteAppConfig> remote_app_config_from_text(std::string_view text) {
  return json::from_text(text, read_remote_app_config);
}

json::Value to_json(const RemoteAppConfig& c) {
  json::Value v = json::Value::object();
  v["defaultProxy"] = proxy_config_to_value(c.defaultProxy);
  v["applyProxyOnMainlandOnly"] = c.applyProxyOnMainlandOnly;
  if (c.translation) {
    json::Value t = json::Value::object();
    t["enabled"] = c.translation->enabled;
    t["sourceLang"] = c.translation->sourceLang;
    t["targetLang"] = c.translation->targetLang;
    v["translation"] = std::move(t);
  } else {
    v["translation"] = nullptr;
  }
  v["announcement"] = c.announcement;
  v["minClientVersion"] = c.minClientVersion;
  return v;
}

RemoteAppConfig fallback_config() {
  RemoteAppConfig c;
  c.defaultProxy.enabled = true;
  c.defaultProxy.serverType = "socks5";
  const http::Endpoints settings = http::endpoints();
  c.defaultProxy.host = settings.fallback_proxy_host;
  c.defaultProxy.port = settings.fallback_proxy_port;
  c.defaultProxy.username = settings.fallback_proxy_username;
  c.defaultProxy.password = settings.fallback_proxy_password;
  c.applyProxyOnMainlandOnly = true;
  c.translation = RemoteTranslationDefaults{true, "auto", "zh-CN"};
  c.minClientVersion = "0.1.0";
  return c;
}

std::string lower_case(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

awaitable<Result<RemoteAppConfig>> fetch_remote_config() {
  // A named call, not a braced temporary: GCC 12 destroys such coroutine arguments twice.
  service::ServiceCall call;
  call.path = "/app-config";
  call.limit = 12s;
  auto reply = co_await service::exchange(std::move(call), "拉取配置失败");
  if (!reply) co_return fail(reply.error());
  if (!service::is_success(*reply)) co_return fail(std::string(kFetchConfigFailed) + "HTTP " + status_text(reply->status));
  if (!reply->body) co_return fail(kConfigParseFailed + reply->body.error().description);
  auto config = remote_app_config_from_text(*reply->body);
  if (!config) co_return fail(kConfigParseFailed + config.error());
  co_return std::move(*config);
}

awaitable<Result<RemoteAppConfig>> fetch_app_config() { co_return co_await fetch_remote_config(); }

awaitable<Result<std::optional<ProxyConfig>>> resolve_default_proxy_for_new_account(std::string platformRegion) {
  if (lower_case(platformRegion) != "overseas") co_return std::optional<ProxyConfig>{};
  auto fetched = co_await fetch_remote_config();
  // Any failure to fetch or read falls back to the built-in configuration, unreported.
  RemoteAppConfig config = fetched ? std::move(*fetched) : fallback_config();
  if (!config.defaultProxy.enabled || config.defaultProxy.host.empty()) co_return std::optional<ProxyConfig>{};
  if (config.applyProxyOnMainlandOnly) {
    auto env = co_await detect_network_environment();
    if (!env) co_return fail(env.error());
    if (!env->mainland) co_return std::optional<ProxyConfig>{};
  }
  co_return std::optional<ProxyConfig>(std::move(config.defaultProxy));
}

}  // namespace talv::network
