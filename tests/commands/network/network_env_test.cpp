#include "commands/network/network_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/await_result.hpp"
#include "fakes/fake_service_suite.hpp"
#include "fakes/scoped_env.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_folder.hpp"
#include "platform/time_zone.hpp"

namespace talv::network {
namespace {

using namespace std::chrono_literals;
using fakes::run_awaitable;

TEST(TimeZone, ZoneFromTzLinkOrFileUnderARoot) {
  fakes::ScopedEnv env;
  test::TempFolder folder;
  const auto root = folder.path();
  std::filesystem::create_directories(root / "etc");
  env.set("TZ", std::nullopt);
  EXPECT_EQ(platform::iana_time_zone(root), "");
  std::ofstream(root / "etc/timezone") << "Asia/Urumqi\n";
  EXPECT_EQ(platform::iana_time_zone(root), "Asia/Urumqi");
  std::filesystem::create_symlink("../usr/share/zoneinfo/posix/Asia/Chongqing", root / "etc/localtime");
  EXPECT_EQ(platform::iana_time_zone(root), "Asia/Chongqing");
  EXPECT_EQ(platform::windows_time_zone_id(root), "China Standard Time");
  env.set("TZ", ":Europe/Berlin");
  EXPECT_EQ(platform::iana_time_zone(root), "Europe/Berlin");
  env.set("TZ", "/usr/share/zoneinfo/right/Asia/Harbin");
  EXPECT_EQ(platform::iana_time_zone(root), "Asia/Harbin");
  std::filesystem::remove_all(root);
}

TEST(TimeZone, WindowsIdentifiersDecideChina) {
  fakes::ScopedEnv env;
  struct Case {
    const char* zone;
    const char* windows;
    bool china;
  } cases[] = {
      {"Asia/Shanghai", "China Standard Time", true}, {"Asia/Chongqing", "China Standard Time", true},
      {"Asia/Harbin", "China Standard Time", true},   {"PRC", "China Standard Time", true},
      {"Asia/Hong_Kong", "China Standard Time", true}, {"Asia/Macau", "China Standard Time", true},
      {"Asia/Urumqi", "Central Asia Standard Time", false}, {"Asia/Taipei", "Taipei Standard Time", false},
      {"Europe/Berlin", "W. Europe Standard Time", false}, {"Not/AZone", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.zone);
    env.set("TZ", c.zone);
    auto id = platform::windows_time_zone_id();
    EXPECT_EQ(id, c.windows);
    EXPECT_EQ(time_zone_says_china(id), c.china);
  }
  EXPECT_TRUE(time_zone_says_china("Beijing Time"));
  EXPECT_TRUE(time_zone_says_china("CHONGQING"));
}

TEST(Locale, LangDecidesChina) {
  struct Case {
    const char* lang;
    bool china;
  } cases[] = {{"zh_CN.UTF-8", true}, {"ZH_cn", true},       {"en_US.zh-CN", true}, {"zh_TW.UTF-8", false},
               {"C.UTF-8", false},    {"xzh_cn", false},     {"", false},
               {"zh_CN.\xff", false}, {"\xc3zh-CN", false}};
  for (auto& c : cases) EXPECT_EQ(locale_says_china(c.lang), c.china) << c.lang;
}

class NetworkEnvDetection : public fakes::FakeServiceSuite {
 protected:
  std::string dead_url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + path; }
  NetworkEnv detect() {
    auto r = run_awaitable(detect_network_env());
    EXPECT_TRUE(r) << r.error();
    return r.value_or(NetworkEnv{});
  }
};

TEST_F(NetworkEnvDetection, LocalSignsDecideWithoutTraffic) {
  service->clear_requests();
  env.set("TZ", "Asia/Shanghai");
  EXPECT_EQ(detect(), (NetworkEnv{true, "timezone_or_locale=China"}));
  env.set("TZ", "Europe/Berlin");
  env.set("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(detect(), (NetworkEnv{true, "timezone_or_locale=China"}));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(NetworkEnvDetection, ProbesDecideElsewhere) {
  const std::string closed = std::to_string(test::free_loopback_port());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> endpoints;
    nlohmann::json overrides;
    NetworkEnv expected;
  } cases[] = {
      {"everything reachable", {}, nlohmann::json::object(), {false, "baidu=true google=true telegram_blocked=false"}},
      {"no network at all",
       {{"portal_url", dead_url("/")}, {"connectivity_url", dead_url("/generate_204")}, {"telegram_port", closed}},
       nlohmann::json::object(),
       {true, "baidu=false google=false telegram_blocked=true"}},
      {"portal down does not count", {{"portal_url", dead_url("/")}}, nlohmann::json::object(),
       {false, "baidu=false google=true telegram_blocked=false"}},
      {"telegram refused", {{"telegram_port", closed}}, nlohmann::json::object(),
       {true, "baidu=true google=true telegram_blocked=true"}},
      {"connectivity check with a redirect status", {}, {{"/generate_204", {{"status", 302}}}},
       {true, "baidu=true google=false telegram_blocked=false"}},
      {"portal redirect status counts", {}, {{"/", {{"status", 399}}}},
       {false, "baidu=true google=true telegram_blocked=false"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedEnv local;
    local.set("TALV_TEST_ENDPOINTS", c.endpoints.empty() ? service->endpoints_file : service->endpoints_with(c.endpoints));
    service->set_overrides(c.overrides);
    EXPECT_EQ(detect(), c.expected);
  }
}

TEST_F(NetworkEnvDetection, ProbesSendTheirUserAgentAndIgnoreProxySettings) {
  env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(test::free_loopback_port()));
  env.set("https_proxy", "http://127.0.0.1:" + std::to_string(test::free_loopback_port()));
  service->clear_requests();
  EXPECT_EQ(detect(), (NetworkEnv{false, "baidu=true google=true telegram_blocked=false"}));
  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/");
  EXPECT_EQ(requests[1]["path"], "/generate_204");
  for (auto& r : requests) EXPECT_EQ(r["headers"].value("User-Agent", ""), "Talvenor/0.1");
}

TEST_F(NetworkEnvDetection, ProbesStayWithinTheirLimits) {
  service->set_overrides({{"/", {{"delay", 10}}}, {"/generate_204", {{"delay", 10}}}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detect(), (NetworkEnv{true, "baidu=false google=false telegram_blocked=false"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(NetworkEnvDetection, TcpAttemptConnectsOrNot) {
  EXPECT_TRUE(run_awaitable(tcp_connects("127.0.0.1", service->https_port, 2s)));
  EXPECT_TRUE(run_awaitable(tcp_connects("localhost", service->https_port, 2s)));
  EXPECT_FALSE(run_awaitable(tcp_connects("127.0.0.1", test::free_loopback_port(), 2s)));
}

}  // namespace
}  // namespace talv::network
