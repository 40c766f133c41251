#include "commands/network/remote_config.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service_suite.hpp"
#include "fakes/scoped_env.hpp"
#include "support/hostile_text.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_folder.hpp"

namespace talv::network {
namespace {

using fakes::run_awaitable;

constexpr const char* kProxy = R"({"enabled":true,"serverType":"socks5","host":"10.1.2.3","port":1080,"username":"abcde","password":"12345678"})";

TEST(RemoteAppConfigReading, Rules) {
  auto full = remote_app_config_from_text(std::string(R"({"minClientVersion":"0.2.0","defaultProxy":)") + kProxy +
                                          R"(,"applyProxyOnMainlandOnly":false,"translation":{"enabled":true,"sourceLang":"auto","targetLang":"en"},"announcement":"hi","extra":[1,{}]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->defaultProxy.host, "10.1.2.3");
  EXPECT_FALSE(full->applyProxyOnMainlandOnly);
  EXPECT_EQ(full->translation, (RemoteTranslationDefaults{true, "auto", "en"}));
  EXPECT_EQ(full->announcement, "hi");
  EXPECT_EQ(full->minClientVersion, "0.2.0");

  auto defaults = remote_app_config_from_text(std::string(R"({"defaultProxy":)") + kProxy + "}");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->applyProxyOnMainlandOnly);
  EXPECT_EQ(defaults->translation, std::nullopt);
  EXPECT_EQ(defaults->announcement, "");
  EXPECT_EQ(defaults->minClientVersion, "");

  auto array = remote_app_config_from_text(std::string("[") + kProxy + ",false]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_FALSE(array->applyProxyOnMainlandOnly);

  struct Bad {
    std::string text;
    const char* fragment;
  } bad[] = {
      {R"({"applyProxyOnMainlandOnly":true})", "missing field `defaultProxy`"},
      {R"({"defaultProxy":null})", "invalid type: null"},
      {std::string(R"({"defaultProxy":)") + kProxy + R"(,"applyProxyOnMainlandOnly":1})", "invalid type"},
      {std::string(R"({"defaultProxy":)") + kProxy + R"(,"announcement":null})", "invalid type: null"},
      {std::string(R"({"defaultProxy":)") + kProxy + R"(,"translation":{"enabled":true}})", "missing field `sourceLang`"},
      {std::string(R"({"defaultProxy":)") + kProxy + R"(,"defaultProxy":)" + kProxy + "}", "duplicate field `defaultProxy`"},
      {R"({"defaultProxy":{"enabled":true,"serverType":"socks5","host":"h","port":1e400}})", "number out of range"},
      {R"({"defaultProxy":{"enabled":true,"serverType":"socks5","host":"h","port":65536}})", "invalid value"},
      {std::string(R"({"defaultProxy":)") + kProxy + "} x", "trailing characters"},
      {"[]", "invalid length 0"},
      {"\"text\"", "invalid type"},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = remote_app_config_from_text(b.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(b.fragment), std::string::npos) << r.error();
  }
}

TEST(RemoteAppConfigReading, AnswerShape) {
  auto c = remote_app_config_from_text(std::string(R"({"defaultProxy":{"enabled":true,"serverType":"http","host":"h","port":8}})")).value();
  EXPECT_EQ(json::compact(to_json(c)),
            R"({"defaultProxy":{"enabled":true,"serverType":"http","host":"h","port":8,"username":null,"password":null},)"
            R"("applyProxyOnMainlandOnly":true,"translation":null,"announcement":"","minClientVersion":""})");
  // Without an endpoints file the build's own fallback settings stand.
  fakes::ScopedEnv env;
  env.set("TALV_TEST_ENDPOINTS", std::nullopt);
  auto f = fallback_config();
  EXPECT_EQ(f.defaultProxy.serverType, "socks5");
  EXPECT_TRUE(f.defaultProxy.enabled);
  EXPECT_EQ(f.defaultProxy.host, build::fallback_proxy_host);
  EXPECT_EQ(f.defaultProxy.port, build::fallback_proxy_port);
  EXPECT_EQ(f.defaultProxy.username, build::fallback_proxy_username);
  EXPECT_EQ(f.defaultProxy.password, build::fallback_proxy_password);
  EXPECT_EQ(f.minClientVersion, "0.1.0");
  EXPECT_EQ(f.translation, (RemoteTranslationDefaults{true, "auto", "zh-CN"}));
}

TEST(UnicodeLowerCase, FullRules) {
  EXPECT_EQ(lower_case("OVERSEAS"), "overseas");
  EXPECT_EQ(lower_case("ÖVERSEAS"), "överseas");
  EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87");  // U+0130 lower-cases to two code points
}

class RemoteConfig : public fakes::FakeServiceSuite {
 protected:
  void serve_config(const std::string& body, int status = 200) {
    service->set_overrides({{"/talv/app-config", {{"status", status}, {"body", body}}}});
  }
  void service_unreachable() {
    env.set("TALV_TEST_ENDPOINTS",
            service->endpoints_with({{"service_base_url", "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/talv"}}));
  }
  std::optional<ProxyConfig> resolve(const std::string& region) {
    auto r = run_awaitable(resolve_default_proxy_for_new_account(region));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::nullopt);
  }
};

TEST_F(RemoteConfig, FetchAnswersTheServiceConfigOrItsFailure) {
  auto ok = run_awaitable(fetch_app_config());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->defaultProxy.port, 9);
  auto requests = service->requests();
  EXPECT_EQ(requests.back()["path"], "/talv/app-config");
  EXPECT_FALSE(requests.back()["headers"].contains("Authorization"));

  serve_config("busy", 503);
  EXPECT_EQ(run_awaitable(fetch_app_config()).error(), "拉取配置失败: HTTP 503 Service Unavailable");
  serve_config("x", 599);
  EXPECT_EQ(run_awaitable(fetch_app_config()).error(), "拉取配置失败: HTTP 599 <unknown status code>");
  serve_config(R"({"defaultProxy":null})");
  EXPECT_TRUE(run_awaitable(fetch_app_config()).error().starts_with("配置解析失败: invalid type: null"));
  // A wrong-typed value is quoted escaped and cut, however long the service made it.
  serve_config(nlohmann::json{{"defaultProxy", test::hostile_text()}}.dump());
  const auto wrong_type = run_awaitable(fetch_app_config());
  EXPECT_TRUE(wrong_type.error().starts_with("配置解析失败: invalid type: string \""))
      << wrong_type.error().substr(0, 100);
  EXPECT_TRUE(test::quotes_hostile_text(wrong_type.error()));
  serve_config(std::string(9 << 20, ' '));
  EXPECT_EQ(run_awaitable(fetch_app_config()).error(), "配置解析失败: reply body larger than 8388608 bytes");
  service_unreachable();
  EXPECT_TRUE(run_awaitable(fetch_app_config()).error().starts_with("拉取配置失败: connection failed: "));
}

TEST_F(RemoteConfig, DefaultProxyForNewAccounts) {
  const std::string enabled_anywhere =
      std::string(R"({"defaultProxy":)") + kProxy + R"(,"applyProxyOnMainlandOnly":false})";
  service->clear_requests();
  EXPECT_EQ(resolve("mainland"), std::nullopt);
  EXPECT_EQ(resolve("custom"), std::nullopt);
  EXPECT_TRUE(service->requests().empty());

  serve_config(enabled_anywhere);
  auto offered = resolve("OVERSEAS");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->host, "10.1.2.3");
  EXPECT_EQ(offered->username, "abcde");
  EXPECT_EQ(offered->password, "12345678");

  serve_config(R"({"defaultProxy":{"enabled":false,"serverType":"socks5","host":"h","port":1},"applyProxyOnMainlandOnly":false})");
  EXPECT_EQ(resolve("overseas"), std::nullopt);

  // Mainland only: decided by the time zone here, then by the probes elsewhere (all reachable: not mainland).
  serve_config(std::string(R"({"defaultProxy":)") + kProxy + "}");
  env.set("TZ", "Asia/Shanghai");
  EXPECT_EQ(resolve("overseas")->host, "10.1.2.3");
  env.set("TZ", "Europe/Berlin");
  EXPECT_EQ(resolve("overseas"), std::nullopt);
}

// The test build's fallback is the loopback proxy of the endpoints file, credentials included.
TEST_F(RemoteConfig, FallbackWhenTheServiceFails) {
  const ProxyConfig fallback{true, "socks5", "127.0.0.1", 1081, "fallback-user", "fallback-pass"};
  EXPECT_EQ(fallback_config().defaultProxy, fallback);
  env.set("TZ", "Asia/Shanghai");
  for (std::string body : {std::string(R"({"applyProxyOnMainlandOnly":false})"), std::string(R"({"defaultProxy":null})")}) {
    SCOPED_TRACE(body);
    serve_config(body);
    EXPECT_EQ(resolve("overseas"), fallback);
  }
  serve_config("busy", 503);
  EXPECT_EQ(resolve("overseas"), fallback);
  service_unreachable();
  EXPECT_EQ(resolve("overseas"), fallback);

  // Only on a mainland network, as the fallback says: elsewhere it offers nothing.
  env.set("TZ", "Europe/Berlin");
  EXPECT_EQ(resolve("overseas"), std::nullopt);
  // A service that switches the proxy off is obeyed; the fallback is not consulted.
  env.set("TALV_TEST_ENDPOINTS", service->endpoints_file);
  env.set("TZ", "Asia/Shanghai");
  serve_config(R"({"defaultProxy":{"enabled":false,"serverType":"socks5","host":"h","port":1}})");
  EXPECT_EQ(resolve("overseas"), std::nullopt);
  // An empty fallback host offers nothing.
  env.set("TALV_TEST_ENDPOINTS", service->endpoints_with({{"fallback_proxy_host", ""},
                                                          {"service_base_url", "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/talv"}}));
  EXPECT_EQ(resolve("overseas"), std::nullopt);
}

}  // namespace
}  // namespace talv::network
