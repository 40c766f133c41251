// Each way a session reaches the network, with the real proxy on the other end: the page comes over
// HTTPS from 127.0.0.2 (not on the bypass list) and the proxy itself shows that it carried it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/accounts/session_open.hpp"
#include "session_test_support.hpp"
#include "support/loopback_ports.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/named_hosts.hpp"
#include "support/program_run.hpp"
#include "support/refused_proxy_hosts.hpp"
#include "support/squid_fixture.hpp"
#include "support/tinyproxy_fixture.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;

// One HTTPS fixture site for the file; the session contexts made after this trust its certificate.
fakes::FixtureSite& tls_site() {
  static fakes::FixtureSite* site = [] {
    session_world();
    static test::TempFolder certs;
    auto* s = new fakes::FixtureSite();
    fakes::start_tls_fixture_site(*s, certs.path());
    setenv("TALV_TEST_TLS_CERT", (certs.path() / "server.pem").c_str(), 1);
    setenv("TALV_TEST_TLS_HOST", s->host.c_str(), 1);
    return s;
  }();
  return *site;
}

std::string file_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "";
  return test::read_text_file(path);
}

// Remote ends of the TCP connections that process `pid` holds, from the kernel's socket table;
// microsocks keeps no log, so its sockets are what shows it carried a tunnel.
std::string sockets_of(pid_t pid) {
  const auto table = test::run_process({"ss", "-tnpH"}, 10);
  std::string out;
  std::size_t start = 0;
  while (start < table.output.size()) {
    std::size_t end = table.output.find('\n', start);
    if (end == std::string::npos) end = table.output.size();
    const std::string line = table.output.substr(start, end - start);
    if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) out += line + "\n";
    start = end + 1;
  }
  return out;
}

// A way to the network for a session, and what the proxy shows once the page came through it.
struct Route {
  std::string name;
  ProxyConfig proxy;
  std::function<std::string()> evidence;  // "" while it shows nothing yet
  std::string wanted;
  bool relayed;
  bool socks_upstream;  // its upstream keeps no log: the tunnel is seen in the socket table
};

// Opens the account through the route, waits for the page, and for the proxy to show it carried it.
void expect_route_carries(SessionState& s, fakes::FixtureSite& site, const Route& route, const std::string& id) {
  AccountConfig account;
  account.id = id;
  account.name = route.name;
  account.url = site.url("/via-" + id);
  account.proxy = route.proxy;
  auto opened = run_task(open_session(*s.state, account));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(s.state->relays.count(account.id), route.relayed ? 1u : 0u);
  const auto view = platform::find_view(session_label(account.id))->view;
  EXPECT_TRUE(eventually(view, "document.title", "\"/via-" + id + "\"", 20s))
      << eval(view, "location.href + ' ' + document.title").value_or("no answer");
  // The fixture page closes its connection after each answer; a page that never finishes keeps
  // the tunnel open long enough to be seen in the socket table.
  if (route.socks_upstream) {
    ASSERT_TRUE(platform::evaluate_script(view, "location.href = '/slow'"));
  }
  std::string seen;
  EXPECT_TRUE(pump_until([&] { return (seen = route.evidence()).find(route.wanted) != std::string::npos; }, 15s))
      << "wanted \"" << route.wanted << "\" in:\n" << seen;
}

// The proxies behind the routes: two that want no credentials (taken directly), two that do (through
// a relay), and the routes to them for a host that names 127.0.0.1.
struct RouteProxies {
  Result<std::unique_ptr<test::TinyproxyFixture>> tinyproxy = test::start_tinyproxy("", "");
  Result<std::unique_ptr<test::MicrosocksFixture>> microsocks = test::start_microsocks("", "");
  Result<std::unique_ptr<test::SquidFixture>> squid = test::start_squid("relay-user", "relay-pass");
  Result<std::unique_ptr<test::MicrosocksFixture>> locked_socks = test::start_microsocks("relay-user", "relay-pass");

  std::string failures() const {
    std::string text;
    for (const auto* error : {tinyproxy ? nullptr : &tinyproxy.error(), microsocks ? nullptr : &microsocks.error(),
                              squid ? nullptr : &squid.error(), locked_socks ? nullptr : &locked_socks.error()})
      if (error) text += *error + "\n";
    return text;
  }

  std::vector<Route> routes_to(const std::string& host, const fakes::FixtureSite& site) const {
    const std::string target = site.host + ":" + std::to_string(site.port);
    return {
        {"tinyproxy", ProxyConfig{true, "http", host, (*tinyproxy)->port, std::nullopt, std::nullopt},
         [this] { return file_text((*tinyproxy)->log); }, "CONNECT " + target, false, false},
        {"microsocks", ProxyConfig{true, "socks5", host, (*microsocks)->port, std::nullopt, std::nullopt},
         [this] { return sockets_of((*microsocks)->process.pid()); }, " " + target + " ", false, true},
        {"relay-squid", ProxyConfig{true, "HTTP", host, (*squid)->port, "relay-user", "relay-pass"},
         [this] { return file_text((*squid)->folder.path() / "access.log"); }, "CONNECT " + target + " relay-user",
         true, false},
        {"relay-microsocks", ProxyConfig{true, "socks5", host, (*locked_socks)->port, "relay-user", "relay-pass"},
         [this] { return sockets_of((*locked_socks)->process.pid()); }, " " + target + " ", true, true},
    };
  }
};

TEST(SessionProxyRoutes, EachRouteCarriesTheSessionsHttpsTraffic) {
  auto& site = tls_site();
  SessionState s;
  const RouteProxies proxies;
  ASSERT_EQ(proxies.failures(), "");
  for (const auto& route : proxies.routes_to("127.0.0.1", site)) {
    SCOPED_TRACE(route.name);
    expect_route_carries(s, site, route, "route-" + route.name);
  }
  close_all_sessions(*s.state);
  EXPECT_TRUE(s.state->relays.empty());
}

// Every route with its proxy named as users name it: WebKit looks the name up on the direct routes,
// the relay on the relayed ones.
TEST(SessionProxyRoutes, EachRouteReachesAProxyNamedByItsHost) {
  TALV_WITH_NAMED_HOSTS();
  auto& site = tls_site();
  SessionState s;
  const RouteProxies proxies;
  ASSERT_EQ(proxies.failures(), "");
  int n = 0;
  // The LAN name typed in other forms too: both routes use its one form.
  auto names = test::loopback_upstream_names;
  for (const auto& typed : test::other_forms_of_proxy_lan()) names.push_back(typed);
  for (const auto& host : names) {
    if (host == "127.0.0.1") continue;  // the test above
    for (const auto& route : proxies.routes_to(host, site)) {
      SCOPED_TRACE(route.name + " as " + host);
      expect_route_carries(s, site, route, "named-" + std::to_string(n++));
    }
  }
  // A name that resolves nowhere still opens the session; its page says why nothing came: WebKit's
  // lookup failed, or the relay's upstream could not be reached.
  for (const auto& [relayed, wanted] : {std::pair{false, "Error resolving “" + test::unknown_name + "”"},
                                        std::pair{true, std::string("Connection refused through SOCKSv5 proxy.")}}) {
    SCOPED_TRACE(relayed ? "unknown name through a relay" : "unknown name directly");
    AccountConfig account;
    account.id = std::string("unknown-") + (relayed ? "relayed" : "direct");
    account.name = account.id;
    account.url = site.url("/via-" + account.id);
    account.proxy = ProxyConfig{true, "socks5", test::unknown_name, (*proxies.locked_socks)->port, std::nullopt, std::nullopt};
    if (relayed) account.proxy->username = "relay-user", account.proxy->password = "relay-pass";
    auto opened = run_task(open_session(*s.state, account));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(s.state->relays.count(account.id), relayed ? 1u : 0u);
    const auto view = platform::find_view(session_label(account.id))->view;
    std::string page;
    EXPECT_TRUE(pump_until(
        [&] { return (page = eval(view, "document.body ? document.body.innerText : ''").value_or("")).find(wanted) != std::string::npos; },
        20s))
        << page;
  }
  close_all_sessions(*s.state);
  EXPECT_TRUE(s.state->relays.empty());
}

// A stored host that carries a port, path, user name, query or fragment of its own would win over the
// port field ("127.0.0.1:P/" with the port field at P+1 went to P): such a record is refused when it
// opens, on every route, and the proxy the host names never sees the session.
TEST(SessionProxyRoutes, AHostThatNamesItsOwnPortIsRefusedRatherThanFollowed) {
  auto& site = tls_site();
  SessionState s;
  auto tinyproxy = test::start_tinyproxy("", "");
  ASSERT_TRUE(tinyproxy) << tinyproxy.error();
  const std::string p = std::to_string((*tinyproxy)->port);
  const std::uint16_t other_port = test::free_loopback_port();
  // And every character a URL's host refuses: the direct route could not read such a host, and the
  // resolver behind a relay would read another.
  auto hosts = test::refused_proxy_hosts();
  for (const auto& own_port : {"127.0.0.1:" + p + "/", "127.0.0.1:" + p + "\\", "127.0.0.1:" + p + "?",
                               "127.0.0.1:" + p + "#", "u@127.0.0.1:" + p, "127.0.0.1:" + p, "127.0.0.1%" + p})
    hosts.push_back(own_port);
  int n = 0;
  for (const auto& host : hosts) {
    for (const bool relay : {false, true}) {
      SCOPED_TRACE(host + (relay ? " through a relay" : " directly"));
      AccountConfig account;
      account.id = "own-port-" + std::to_string(n++);
      account.name = account.id;
      account.url = site.url("/via-own-port");
      account.proxy = ProxyConfig{true, "http", host, other_port, std::nullopt, std::nullopt};
      if (relay) account.proxy->username = "u", account.proxy->password = "p";
      auto opened = run_task(open_session(*s.state, account));
      ASSERT_FALSE(opened) << "opened through the host's own port";
      EXPECT_EQ(opened.error(), std::string(bad_proxy_error_prefix) + std::string(bad_proxy_host_error));
      EXPECT_FALSE(platform::find_view(session_label(account.id)));
      EXPECT_TRUE(s.state->relays.empty());
    }
  }
  pump_for(1s);
  // Its log shows the fixture's own readiness check as a connection, never a request.
  EXPECT_EQ(file_text((*tinyproxy)->log).find("Request"), std::string::npos) << file_text((*tinyproxy)->log);
  close_all_sessions(*s.state);
}

// An account without a proxy of its own goes the system's way, as the proxy test reports for it. The
// system proxy here is the environment's, which WebKit's network process reads when it starts.
TEST(SessionProxyRoutes, AnAccountWithoutAProxyFollowsTheSystemProxy) {
  auto& site = tls_site();
  SessionState s;
  auto tinyproxy = test::start_tinyproxy("", "");
  ASSERT_TRUE(tinyproxy) << tinyproxy.error();
  const std::string proxy = "http://127.0.0.1:" + std::to_string((*tinyproxy)->port);
  for (const char* name : {"https_proxy", "http_proxy"}) setenv(name, proxy.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "XDG_CURRENT_DESKTOP"}) unsetenv(name);

  AccountConfig account;
  account.id = "route-system";
  account.name = "system";
  account.url = site.url("/via-system");
  account.proxy = ProxyConfig{false, "http", "127.0.0.9", 9, std::nullopt, std::nullopt};  // switched off
  auto opened = run_task(open_session(*s.state, account));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(s.state->relays.empty());
  const auto view = platform::find_view(session_label(account.id))->view;
  EXPECT_TRUE(eventually(view, "document.title", "\"/via-system\"", 20s))
      << eval(view, "location.href + ' ' + document.title").value_or("no answer");
  const std::string wanted = "CONNECT " + site.host + ":" + std::to_string(site.port);
  std::string seen;
  EXPECT_TRUE(pump_until([&] { return (seen = file_text((*tinyproxy)->log)).find(wanted) != std::string::npos; }, 15s))
      << "wanted \"" << wanted << "\" in:\n" << seen;
  close_all_sessions(*s.state);
  for (const char* name : {"https_proxy", "http_proxy"}) unsetenv(name);
}

}  // namespace
}  // namespace talv::accounts
