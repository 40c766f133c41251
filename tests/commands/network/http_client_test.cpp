#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "support/loopback_ports.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/squid_fixture.hpp"
#include "fakes/scoped_env.hpp"

namespace talv::http {
namespace {

using namespace std::chrono_literals;
using fakes::run_awaitable;

using fakes::ScopedEnv;

class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new fakes::FakeService(fakes::start_fake_service());
    setenv("TALV_TEST_ENDPOINTS", service->endpoints_file.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  void SetUp() override {
    env.clear_proxy_variables();
  }

  static std::expected<Reply, Error> get(const Client& c, const std::string& url, bool head_only = false) {
    Request r;
    r.url = url;
    r.head_only = head_only;
    return run_awaitable(send(c, r));
  }
  static Client client(std::chrono::milliseconds limit = 5s, ProxyMode mode = ProxyMode::none) {
    Client c = make_client(limit).value();
    c.proxy_mode = mode;
    return c;
  }

  static fakes::FakeService* service;
  ScopedEnv env;
};
fakes::FakeService* HttpClient::service = nullptr;

TEST_F(HttpClient, GetReadsStatusHeadBodyAndLatency) {
  auto reply = get(client(), service->url("/echo?format=json"));
  ASSERT_TRUE(reply) << reply.error().description;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.value(), R"({"ip":"127.0.0.1"})");
  EXPECT_EQ(header_value(*reply, "content-type"), "application/json");
  EXPECT_GT(reply->latency.count(), 0);
}

TEST_F(HttpClient, SendsOnlyAcceptAndNoExpectOnLargePosts) {
  Request r;
  r.method = "POST";
  r.url = service->url("/echo-headers");
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::string(2 << 20, 'x');
  auto reply = run_awaitable(send(client(), r));
  ASSERT_TRUE(reply) << reply.error().description;
  auto seen = nlohmann::json::parse(reply->body.value());
  EXPECT_EQ(seen.value("Accept", ""), "*/*");
  EXPECT_FALSE(seen.contains("User-Agent"));
  EXPECT_FALSE(seen.contains("Expect"));
  EXPECT_EQ(seen.value("Content-Length", ""), std::to_string(2 << 20));
}

struct FailureCase {
  const char* name;
  std::string url;
  std::chrono::milliseconds limit;
  ErrorKind kind;
};

// A label longer than 63 characters fails the lookup before any query leaves the machine.
const std::string nowhere = std::string(64, 'a') + ".invalid";

std::size_t count_nocase(std::string text, std::string_view word) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST_F(HttpClient, RequestFailuresHaveStableKindsAndDescriptions) {
  const std::uint16_t dead = test::free_loopback_port();
  const FailureCase cases[] = {
      {"dead port", "https://127.0.0.1:" + std::to_string(dead) + "/", 5s, ErrorKind::connect},
      {"unknown name", "https://" + nowhere + "/", 5s, ErrorKind::resolve},
      {"stall past the limit", service->url("/stall?s=10"), 1s, ErrorKind::timeout},
      {"certificate for another name", "https://localhost:" + std::to_string(service->https_port) + "/", 5s,
       ErrorKind::tls},
      {"eleven redirects", service->url("/redirect/11"), 5s, ErrorKind::too_many_redirects},
      {"not a URL", "https://exa mple/", 5s, ErrorKind::invalid_url},
      {"scheme other than http(s)", "file:///etc/passwd", 5s, ErrorKind::invalid_url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto reply = get(client(c.limit), c.url);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind) << reply.error().description;
    EXPECT_LT(took, c.limit + 1500ms);
  }
  auto timeout = get(client(1s), service->url("/stall?s=10"));
  EXPECT_EQ(timeout.error().description, "request timed out after 1000 ms");
  EXPECT_EQ(get(client(), service->url("/redirect/11")).error().description, "too many redirects (more than 10)");

  // Each description names its cause once: curl's own words for it are not repeated after ours.
  EXPECT_EQ(get(client(), "https://" + nowhere + "/").error().description, "could not resolve host: " + nowhere);
  const std::string refused = get(client(), "https://127.0.0.1:" + std::to_string(dead) + "/").error().description;
  EXPECT_TRUE(refused.starts_with("connection failed: 127.0.0.1 port " + std::to_string(dead) + " after ")) << refused;
  EXPECT_EQ(count_nocase(refused, "connect"), 1u) << refused;
  EXPECT_EQ(get(client(), "https://exa mple/").error().description, "invalid URL");
  Client unknown_proxy = client(5s, ProxyMode::explicit_proxy);
  unknown_proxy.proxy = ProxyEndpoint{"http", nowhere, 3128, "", ""};
  auto via_unknown = get(unknown_proxy, service->url("/echo"));
  ASSERT_FALSE(via_unknown);
  EXPECT_EQ(via_unknown.error().kind, ErrorKind::resolve_proxy);
  EXPECT_EQ(via_unknown.error().description, "could not resolve proxy: " + nowhere);
  Client dead_proxy = client(5s, ProxyMode::explicit_proxy);
  dead_proxy.proxy = ProxyEndpoint{"socks5h", "127.0.0.1", dead, "", ""};
  const std::string unreachable = get(dead_proxy, service->url("/echo")).error().description;
  EXPECT_TRUE(unreachable.starts_with("proxy error: ")) << unreachable;
  EXPECT_EQ(count_nocase(unreachable, "connect"), 1u) << unreachable;
}

TEST_F(HttpClient, TenRedirectsInARowAreFollowed) {
  auto reply = get(client(), service->url("/redirect/10"));
  ASSERT_TRUE(reply) << reply.error().description;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.value(), "done");
  EXPECT_EQ(reply->final_url, service->url("/redirect/0"));
}

TEST_F(HttpClient, BodyFailuresLeaveTheHeadStanding) {
  auto big = get(client(), service->url("/big?mb=50"));
  ASSERT_TRUE(big) << big.error().description;
  EXPECT_EQ(big->status, 200);
  ASSERT_FALSE(big->body);
  EXPECT_EQ(big->body.error().kind, ErrorKind::body_too_large);
  EXPECT_EQ(big->body.error().description, "reply body larger than 8388608 bytes");

  auto slow = get(client(1s), service->url("/slow-body?s=5"));
  ASSERT_TRUE(slow) << slow.error().description;
  EXPECT_EQ(slow->status, 200);
  ASSERT_FALSE(slow->body);
  EXPECT_EQ(slow->body.error().kind, ErrorKind::timeout);
  EXPECT_LT(slow->latency, 900ms);
}

TEST_F(HttpClient, HeadOnlyNeverWaitsForTheBody) {
  auto start = std::chrono::steady_clock::now();
  auto slow = get(client(3s), service->url("/slow-body?s=5"), true);
  ASSERT_TRUE(slow) << slow.error().description;
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(slow->body.value(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto redirected = get(client(), service->url("/redirect/3"), true);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 200);
  auto no_content = get(client(), service->url("/generate_204"), true);
  ASSERT_TRUE(no_content);
  EXPECT_EQ(no_content->status, 204);
}

TEST_F(HttpClient, ManyRequestsAtOnceEachComplete) {
  boost::asio::io_context io;
  int ok = 0;
  for (int i = 0; i < 40; ++i) {
    Request r;
    r.url = service->url("/echo");
    boost::asio::co_spawn(io, send(client(), r),
                          [&](std::exception_ptr e, std::expected<Reply, Error> r) {
                            if (!e && r && r->status == 200) ++ok;
                          });
  }
  io.run();
  EXPECT_EQ(ok, 40);
}

// --- proxies --------------------------------------------------------------------------------

Client via(const std::string& scheme, std::uint16_t port, std::string user, std::string password) {
  Client c = make_client(8s).value();
  c.proxy_mode = ProxyMode::explicit_proxy;
  c.proxy = ProxyEndpoint{scheme, "127.0.0.1", port, std::move(user), std::move(password)};
  return c;
}

TEST_F(HttpClient, ExplicitProxiesCarryCredentialsWithAnyCharacters) {
  const std::string password = "p@ss:w/rd%41";
  const std::string socks_password = password;
  auto squid = test::start_squid("alice", password);
  ASSERT_TRUE(squid) << squid.error();
  auto socks = test::start_microsocks("bob", socks_password);
  ASSERT_TRUE(socks) << socks.error();
  struct Case {
    const char* name;
    Client client;
    bool ok;
    ErrorKind kind;
  } cases[] = {
      {"http proxy", via("http", (*squid)->port, "alice", password), true, {}},
      {"http proxy, wrong password", via("http", (*squid)->port, "alice", "nope"), false, ErrorKind::proxy},
      {"http proxy, no credentials", via("http", (*squid)->port, "", ""), false, ErrorKind::proxy},
      {"socks5h proxy", via("socks5h", (*socks)->port, "bob", socks_password), true, {}},
      {"socks5 proxy", via("socks5", (*socks)->port, "bob", socks_password), true, {}},
      {"socks5h proxy, wrong password", via("socks5h", (*socks)->port, "bob", "nope"), false, ErrorKind::proxy},
      {"dead proxy", via("socks5h", test::free_loopback_port(), "bob", password), false, ErrorKind::proxy},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = get(c.client, service->url("/echo?format=json"));
    ASSERT_EQ(bool(reply), c.ok) << (reply ? "" : reply.error().description);
    if (c.ok) EXPECT_EQ(reply->body.value(), R"({"ip":"127.0.0.1"})");
    else EXPECT_EQ(reply.error().kind, c.kind) << reply.error().description;
  }
}

TEST_F(HttpClient, SystemModeReadsProxyVariablesInBothCasesAndNoProxy) {
  const std::uint16_t dead = test::free_loopback_port();
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(dead);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    ProxyMode mode;
    bool reaches;
  } cases[] = {
      {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", dead_proxy}}, ProxyMode::system, false},
      {"lower-case https_proxy", {{"https_proxy", dead_proxy}}, ProxyMode::system, false},
      {"ALL_PROXY", {{"ALL_PROXY", dead_proxy}}, ProxyMode::system, false},
      {"NO_PROXY names the host", {{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "127.0.0.1"}}, ProxyMode::system, true},
      {"http_proxy does not apply to https", {{"http_proxy", dead_proxy}}, ProxyMode::system, true},
      {"no proxy at all ignores the variables", {{"HTTPS_PROXY", dead_proxy}, {"https_proxy", dead_proxy}},
       ProxyMode::none, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv local;
    for (auto& [k, v] : c.vars) local.set(k, v);
    auto reply = get(client(5s, c.mode), service->url("/echo"));
    EXPECT_EQ(bool(reply), c.reaches) << (reply ? "" : reply.error().description);
  }
  ScopedEnv local;
  local.set("HTTP_PROXY", dead_proxy);
  EXPECT_FALSE(get(client(5s, ProxyMode::system), service->plain_url("/echo")));
}

TEST_F(HttpClient, SystemProxyFromTheEnvironmentIsUsed) {
  auto squid = test::start_squid("carol", "pw");
  ASSERT_TRUE(squid) << squid.error();
  ScopedEnv local;
  local.set("HTTPS_PROXY", "http://carol:pw@127.0.0.1:" + std::to_string((*squid)->port));
  auto reply = get(client(8s, ProxyMode::system), service->url("/echo"));
  ASSERT_TRUE(reply) << reply.error().description;
  EXPECT_EQ(reply->status, 200);
}

// --- secrets and redirects ------------------------------------------------------------------

TEST_F(HttpClient, TokenStaysWithItsOrigin) {
  auto with_token = [&](const std::string& url) {
    Request r;
    r.url = url;
    r.headers = {{"Authorization", "Bearer secret-token"}};
    r.carries_secret = true;
    return run_awaitable(send(client(), r));
  };
  auto enc = [](const std::string& s) {
    std::string out;
    for (char ch : s) {
      if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
      else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
        out += buf;
      }
    }
    return out;
  };

  auto to_http = with_token(service->url("/redirect-to?url=" + enc(service->plain_url("/echo-headers"))));
  ASSERT_FALSE(to_http);
  EXPECT_EQ(to_http.error().kind, ErrorKind::insecure_redirect);
  EXPECT_EQ(to_http.error().description, "redirect to a non-https address refused");

  auto same_origin = with_token(service->url("/redirect-to?url=%2Fecho-headers"));
  ASSERT_TRUE(same_origin);
  EXPECT_EQ(nlohmann::json::parse(same_origin->body.value()).value("Authorization", ""), "Bearer secret-token");

  auto other_origin = with_token(service->url("/redirect-to?url=" + enc(service->url2("/echo-headers"))));
  ASSERT_TRUE(other_origin) << other_origin.error().description;
  EXPECT_FALSE(nlohmann::json::parse(other_origin->body.value()).contains("Authorization"));

  // Without a secret the probes follow redirects to plain http as any client would.
  auto probe = get(client(), service->url("/redirect-to?url=" + enc(service->plain_url("/echo"))));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
}

// --- proxy URL parsing ----------------------------------------------------------------------

TEST(ProxyUrl, ParsesSchemesHostsPortsAndCredentials) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://127.0.0.1:8080", true, "http", "127.0.0.1", 8080, "", ""},
      {"SOCKS5H://proxy.example:1080", true, "socks5h", "proxy.example", 1080, "", ""},
      {"socks5h://u%40x:p%3Aw@10.0.0.1:65535", true, "socks5h", "10.0.0.1", 65535, "u@x", "p:w"},
      {"http://[::1]:3128", true, "http", "::1", 3128, "", ""},
      {"http://[fe80::1%25eth0]:3128", false, "", "", 0, "", ""},
      {"http://::1:3128", false, "", "", 0, "", ""},
      {"http://ho st:80", false, "", "", 0, "", ""},
      {"http://host\r\n:80", false, "", "", 0, "", ""},
      {"http://ho%00st:80", false, "", "", 0, "", ""},
      {"http://host:0", false, "", "", 0, "", ""},
      {"http://host:65536", false, "", "", 0, "", ""},
      {"http://host", false, "", "", 0, "", ""},
      {"http://:8080", false, "", "", 0, "", ""},
      {"ftp://host:21", false, "", "", 0, "", ""},
      {"host:8080", false, "", "", 0, "", ""},
      {"http://host:80/path", false, "", "", 0, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_proxy_url(c.text);
    ASSERT_EQ(bool(p), c.ok) << (p ? "" : p.error());
    if (!c.ok) {
      EXPECT_FALSE(p.error().empty());
      continue;
    }
    EXPECT_EQ(p->scheme, c.scheme);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->username, c.user);
    EXPECT_EQ(p->password, c.password);
  }
  EXPECT_EQ(proxy_address(*parse_proxy_url("http://[::1]:3128")), "http://[::1]:3128");
}

}  // namespace
}  // namespace talv::http
