#include "commands/network/proxy_probe.hpp"

#include <gtest/gtest.h>

#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/scoped_env.hpp"
#include "support/loopback_ports.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/named_hosts.hpp"
#include "support/refused_proxy_hosts.hpp"
#include "support/squid_fixture.hpp"

namespace talv::network {
namespace {

using namespace std::chrono_literals;
using fakes::run_awaitable;

ProxyConfig proxy(std::string type, std::string host, std::uint16_t port, std::optional<std::string> user = {},
                  std::optional<std::string> password = {}, bool enabled = true) {
  return ProxyConfig{enabled, std::move(type), std::move(host), port, std::move(user), std::move(password)};
}

class ProxyProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new fakes::FakeService(fakes::start_fake_service());
    auto started_squid = test::start_squid("alice", "pa@ss:w/rd");
    ASSERT_TRUE(started_squid) << started_squid.error();
    squid = started_squid->release();
    auto started_socks = test::start_microsocks("bob", "s0cks@:/");
    ASSERT_TRUE(started_socks) << started_socks.error();
    socks = started_socks->release();
  }
  static void TearDownTestSuite() {
    delete socks;
    delete squid;
    delete service;
  }
  void SetUp() override {
    env.clear_proxy_variables();
    env.set("TALV_TEST_ENDPOINTS", service->endpoints_file);
    service->set_overrides(nlohmann::json::object());
  }
  void use_endpoints(const std::vector<std::pair<std::string, std::string>>& changes) {
    env.set("TALV_TEST_ENDPOINTS", service->endpoints_with(changes));
  }
  std::string dead_url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + path; }

  static fakes::FakeService* service;
  static test::SquidFixture* squid;
  static test::MicrosocksFixture* socks;
  fakes::ScopedEnv env;
};
fakes::FakeService* ProxyProbe::service = nullptr;
test::SquidFixture* ProxyProbe::squid = nullptr;
test::MicrosocksFixture* ProxyProbe::socks = nullptr;

TEST(ProbeProxyUrl, MapsTypesAndInsertsCredentialsAsTheyAre) {
  struct Case {
    ProxyConfig p;
    const char* url;
  } cases[] = {
      {proxy("socks5", "h", 1080), "socks5h://h:1080"},
      {proxy("SOCKS5", "h", 1080), "socks5h://h:1080"},
      {proxy("http", "h", 8080), "http://h:8080"},
      {proxy("https", "h", 8080), "http://h:8080"},
      {proxy("socks4", "h", 8080), "http://h:8080"},
      {proxy("", "h", 8080), "http://h:8080"},
      {proxy("socks5", "h", 1, "u@x", "p:/w"), "socks5h://u@x:p:/w@h:1"},
      {proxy("http", "h", 65535, "user", ""), "http://h:65535"},
      {proxy("http", "h", 80, std::nullopt, "pw"), "http://h:80"},
  };
  for (auto& c : cases) EXPECT_EQ(probe_proxy_url(c.p), c.url);
}

TEST_F(ProxyProbe, ExitIpThroughEachRoute) {
  struct Case {
    const char* name;
    std::optional<ProxyConfig> p;
    bool success;
    const char* error_prefix;
  } cases[] = {
      {"no proxy: the system's settings", std::nullopt, true, nullptr},
      {"disabled proxy counts as none", proxy("http", "127.0.0.1", 9, {}, {}, false), true, nullptr},
      {"empty host counts as none", proxy("http", "", 9), true, nullptr},
      {"http proxy with credentials", proxy("http", "127.0.0.1", squid->port, "alice", "pa@ss:w/rd"), true, nullptr},
      {"https type goes as an http proxy", proxy("https", "127.0.0.1", squid->port, "alice", "pa@ss:w/rd"), true, nullptr},
      {"SOCKS5 in capitals goes as socks5h", proxy("SOCKS5", "127.0.0.1", socks->port, "bob", "s0cks@:/"), true, nullptr},
      {"wrong password", proxy("http", "127.0.0.1", squid->port, "alice", "nope"), false, "节点连接失败: "},
      {"user name with an empty password goes without credentials",
       proxy("http", "127.0.0.1", squid->port, "alice", ""), false, "节点连接失败: "},
      {"socks wrong password", proxy("socks5", "127.0.0.1", socks->port, "bob", "nope"), false, "节点连接失败: "},
      {"dead proxy", proxy("socks5", "127.0.0.1", test::free_loopback_port()), false, "节点连接失败: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_awaitable(check_proxy_connectivity(c.p));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->success, c.success) << r->error.value_or("");
    if (c.success) {
      EXPECT_EQ(r->ip, "127.0.0.1");
      EXPECT_TRUE(r->latencyMs.has_value());
      EXPECT_EQ(r->error, std::nullopt);
    } else {
      EXPECT_EQ(r->ip, std::nullopt);
      EXPECT_EQ(r->latencyMs, std::nullopt);
      ASSERT_TRUE(r->error);
      EXPECT_TRUE(r->error->starts_with(c.error_prefix)) << *r->error;
    }
  }
}

// The proxy named as users name it, of both kinds: the probe goes through it and the service sees it.
TEST_F(ProxyProbe, ExitIpThroughAProxyNamedByItsHost) {
  TALV_WITH_NAMED_HOSTS();
  auto names = test::loopback_upstream_names;
  for (const auto& typed : test::other_forms_of_proxy_lan()) names.push_back(typed);
  for (const auto& host : names) {
    for (const auto& p : {proxy("http", host, squid->port, "alice", "pa@ss:w/rd"),
                          proxy("socks5", host, socks->port, "bob", "s0cks@:/")}) {
      SCOPED_TRACE(p.serverType + " at " + host);
      auto r = run_awaitable(check_proxy_connectivity(p));
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->success) << r->error.value_or("");
      EXPECT_EQ(r->ip, "127.0.0.1");
    }
  }
}

TEST_F(ProxyProbe, BadProxyHostsFailTheCommand) {
  auto hosts = test::refused_proxy_hosts();
  for (std::string host : std::vector<std::string>{"ho st", "host\r\nX: y", "ho%00st", "127.0.0.1:8080/", "u@127.0.0.1",
                                                  std::string(70000, 'a') + " "})
    hosts.push_back(host);
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.substr(0, 20));
    auto r = run_awaitable(check_proxy_connectivity(proxy("http", host, 8080)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "代理格式错误: " + std::string(bad_proxy_host_error));
  }
  // An IPv6 literal, bracketed or bare as a saved account takes it, is a valid address: the probe runs
  // and reports the failed route.
  for (std::string host : {"[::1]", "::1"}) {
    auto v6 = run_awaitable(check_proxy_connectivity(proxy("http", host, test::free_loopback_port())));
    ASSERT_TRUE(v6) << host << ": " << v6.error();
    EXPECT_FALSE(v6->success) << host;
  }
  // A 70,000-byte user name is sent, not refused, and the proxy says no.
  auto long_user = run_awaitable(
      check_proxy_connectivity(proxy("socks5", "127.0.0.1", socks->port, std::string(70000, 'u'), "pw")));
  ASSERT_TRUE(long_user) << long_user.error();
  EXPECT_FALSE(long_user->success);
}

// The probe goes to the host in the one form a saved account and both session routes use.
TEST(ProbeClient, TakesTheProxyHostInItsOneForm) {
  for (const auto& [typed, form] : test::proxy_host_forms()) {
    SCOPED_TRACE(typed);
    for (const char* type : {"http", "socks5"}) {
      auto client = probe_client(proxy(type, typed, 1080, "u", "p"), 1s);
      ASSERT_TRUE(client) << client.error();
      const bool v6 = form.front() == '[';
      EXPECT_EQ(client->proxy.host, v6 ? form.substr(1, form.size() - 2) : form) << type;
      EXPECT_EQ(client->proxy.port, 1080);
      EXPECT_EQ(probe_proxy_url(proxy(type, typed, 1080)),
                std::string(type == std::string("http") ? "http://" : "socks5h://") + form + ":1080");
    }
  }
}

TEST_F(ProxyProbe, EchoReplyShapes) {
  struct Case {
    const char* name;
    nlohmann::json reply;
    bool success;
    std::optional<std::string> ip;
    const char* error_prefix;
  } cases[] = {
      {"object without ip", {{"body", R"({"addr":"1.2.3.4"})"}}, true, "Unknown", nullptr},
      {"ip not text", {{"body", R"({"ip":42})"}}, true, "Unknown", nullptr},
      {"array", {{"body", R"(["1.2.3.4"])"}}, true, "Unknown", nullptr},
      {"refusal status is not looked at", {{"status", 500}, {"body", R"({"ip":"9.9.9.9"})"}}, true, "9.9.9.9", nullptr},
      {"html page", {{"body", "<html>hi</html>"}, {"headers", {{"Content-Type", "text/html"}}}}, false, std::nullopt,
       "IP 解析失败: "},
      {"body over the cap", {{"body", std::string(1 << 20, ' ')}, {"repeat_body", 9}}, false, std::nullopt,
       "IP 解析失败: reply body larger than"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->set_overrides({{"/echo", c.reply}});
    auto r = run_awaitable(check_proxy_connectivity(std::nullopt));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->success, c.success);
    EXPECT_EQ(r->ip, c.ip);
    EXPECT_TRUE(r->latencyMs.has_value());
    if (c.error_prefix) {
      ASSERT_TRUE(r->error);
      EXPECT_TRUE(r->error->starts_with(c.error_prefix)) << *r->error;
    } else {
      EXPECT_EQ(r->error, std::nullopt);
    }
  }
}

TEST_F(ProxyProbe, JsonShapesKeepKeyOrder) {
  ProbeResult r{true, "1.2.3.4", 12, std::nullopt};
  EXPECT_EQ(json::compact(to_json(r)), R"({"success":true,"ip":"1.2.3.4","latencyMs":12,"error":null})");
  ProxyDiagnosis d;
  d.localDnsTelegram = {"127.0.0.1"};
  EXPECT_EQ(json::compact(to_json(d)),
            R"({"success":false,"exitIp":null,"latencyMs":null,"country":null,"isp":null,"googleOk":false,)"
            R"("telegramOk":false,"whatsappOk":false,"localDnsTelegram":["127.0.0.1"],"error":null})");
}

TEST_F(ProxyProbe, ReachabilityCountsTwoHundredToThreeNinetyNine) {
  auto client = probe_client(std::nullopt, 2s).value();
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {service->url("/generate_204"), true},
      {service->url("/redirect-to?code=301&url=%2Fhtml"), true},
      {service->url("/status/399"), true},
      {service->url("/status/400"), false},
      {service->url("/status/503"), false},
      {service->url("/stall?s=10"), false},
      {"https://localhost:" + std::to_string(service->https_port) + "/", false},
      {dead_url("/"), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(run_awaitable(probe_reachable(client, c.url)), c.ok);
  }
}

TEST_F(ProxyProbe, DiagnosisThroughAWorkingProxy) {
  auto d = run_awaitable(diagnose_proxy(proxy("http", "127.0.0.1", squid->port, "alice", "pa@ss:w/rd")));
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->success);
  EXPECT_EQ(d->exitIp, "127.0.0.1");
  EXPECT_EQ(d->country, "Testland");
  EXPECT_EQ(d->isp, "Loopback Net");
  EXPECT_TRUE(d->latencyMs.has_value());
  EXPECT_TRUE(d->googleOk);
  EXPECT_TRUE(d->telegramOk);
  EXPECT_TRUE(d->whatsappOk);
  EXPECT_EQ(d->localDnsTelegram, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(d->error, std::nullopt);
}

TEST_F(ProxyProbe, DiagnosisThroughADeadProxy) {
  struct Case {
    const char* name;
    ProxyConfig p;
    std::string error_prefix;
  } cases[] = {
      {"nothing listens", proxy("socks5", "127.0.0.1", test::free_loopback_port()), "出口探测失败: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = run_awaitable(diagnose_proxy(c.p));
    ASSERT_TRUE(d) << d.error();
    EXPECT_FALSE(d->success);
    EXPECT_EQ(d->exitIp, std::nullopt);
    EXPECT_EQ(d->latencyMs, std::nullopt);
    ASSERT_TRUE(d->error);
    EXPECT_TRUE(d->error->starts_with(c.error_prefix)) << *d->error;
    EXPECT_FALSE(d->googleOk || d->telegramOk || d->whatsappOk);
    EXPECT_EQ(d->localDnsTelegram, std::vector<std::string>{"127.0.0.1"});
  }
}

// A name that resolves nowhere (the reserved .invalid domain) is named as such, by the test and by the
// diagnosis. Asked where the names are set up: the resolver there is an empty one on loopback, so no
// query leaves the machine and the answer is the same on every machine.
TEST_F(ProxyProbe, AProxyWhoseNameDoesNotResolveIsNamedAsSuch) {
  TALV_WITH_NAMED_HOSTS();
  for (const auto& p : {proxy("http", "proxy.invalid", 3128), proxy("socks5", "proxy.invalid", 1080, "bob", "s0cks@:/")}) {
    SCOPED_TRACE(p.serverType);
    auto r = run_awaitable(check_proxy_connectivity(p));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->ip, std::nullopt);
    EXPECT_EQ(r->latencyMs, std::nullopt);
    ASSERT_TRUE(r->error);
    EXPECT_TRUE(r->error->starts_with("节点连接失败: could not resolve host: proxy.invalid")) << *r->error;
  }
  auto d = run_awaitable(diagnose_proxy(proxy("http", "proxy.invalid", 3128)));
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->success);
  EXPECT_EQ(d->exitIp, std::nullopt);
  EXPECT_EQ(d->latencyMs, std::nullopt);
  ASSERT_TRUE(d->error);
  EXPECT_TRUE(d->error->starts_with("出口探测失败: could not resolve host: proxy.invalid")) << *d->error;
  EXPECT_FALSE(d->googleOk || d->telegramOk || d->whatsappOk);
  EXPECT_EQ(d->localDnsTelegram, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(ProxyProbe, DiagnosisGeolocationShapesAndFallback) {
  // "country" stands in for a missing "country_name"; no "org" gives no operator.
  service->set_overrides({{"/json/", {{"body", R"({"ip":"5.6.7.8","country":"XX"})"}}}});
  auto partial = run_awaitable(diagnose_proxy(std::nullopt)).value();
  EXPECT_TRUE(partial.success);
  EXPECT_EQ(partial.exitIp, "5.6.7.8");
  EXPECT_EQ(partial.country, "XX");
  EXPECT_EQ(partial.isp, std::nullopt);

  // Not JSON: the echo fills in, and no error is recorded.
  service->set_overrides({{"/json/", {{"body", "<html/>"}}}});
  auto not_json = run_awaitable(diagnose_proxy(std::nullopt)).value();
  EXPECT_TRUE(not_json.success);
  EXPECT_EQ(not_json.exitIp, "127.0.0.1");
  EXPECT_EQ(not_json.error, std::nullopt);

  // JSON without an address: the echo fills in; country from the geolocation stays.
  service->set_overrides({{"/json/", {{"body", R"({"country_name":"Elsewhere"})"}}}, {"/echo", {{"body", "{}"}}}});
  auto no_ip = run_awaitable(diagnose_proxy(std::nullopt)).value();
  EXPECT_TRUE(no_ip.success);
  EXPECT_EQ(no_ip.exitIp, "Unknown");
  EXPECT_EQ(no_ip.country, "Elsewhere");

  // The geolocation request fails while the echo answers: its error stays.
  service->set_overrides(nlohmann::json::object());
  use_endpoints({{"geolocation_url", dead_url("/json/")}, {"whatsapp_url", service->url("/status/500")}});
  auto geo_dead = run_awaitable(diagnose_proxy(std::nullopt)).value();
  EXPECT_TRUE(geo_dead.success);
  EXPECT_EQ(geo_dead.exitIp, "127.0.0.1");
  EXPECT_TRUE(geo_dead.latencyMs.has_value());
  ASSERT_TRUE(geo_dead.error);
  EXPECT_TRUE(geo_dead.error->starts_with("出口探测失败: ")) << *geo_dead.error;
  EXPECT_TRUE(geo_dead.googleOk);
  EXPECT_FALSE(geo_dead.whatsappOk);

  // Both fail: the first error is kept.
  use_endpoints({{"geolocation_url", dead_url("/json/")}, {"exit_ip_url", dead_url("/?format=json")}});
  auto both = run_awaitable(diagnose_proxy(std::nullopt)).value();
  EXPECT_FALSE(both.success);
  EXPECT_TRUE(both.error->starts_with("出口探测失败: "));
}

TEST_F(ProxyProbe, DiagnosisWithABadHostFailsBeforeAnyRequest) {
  service->clear_requests();
  auto d = run_awaitable(diagnose_proxy(proxy("socks5", "bad host", 1080)));
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("代理格式错误: ")) << d.error();
  EXPECT_TRUE(service->requests().empty());
}

TEST(LocalLookup, DistinctAddresses) {
  auto addresses = run_awaitable(local_lookup("localhost"));
  EXPECT_FALSE(addresses.empty());
  std::vector<std::string> sorted = addresses;
  std::ranges::sort(sorted);
  EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end());
}

TEST(LocalLookup, AddressTextsCarryNoPortOrScope) {
  EXPECT_EQ(run_awaitable(local_lookup("127.0.0.1")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(run_awaitable(local_lookup("0:0:0:0:0:0:0:1")), std::vector<std::string>{"::1"});
  EXPECT_EQ(run_awaitable(local_lookup("fe80::1%1")), std::vector<std::string>{"fe80::1"});
}

}  // namespace
}  // namespace talv::network
