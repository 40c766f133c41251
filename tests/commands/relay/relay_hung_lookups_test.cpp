// A name server that stops answering is an ordinary event (a company resolver off its VPN). One
// account's upstream is named by such a name: twenty of its tunnels and four diagnoses' lookups of it
// wait at once. Another account's tunnels, its upstream named "localhost" or by its address, and its
// proxy diagnosis take no longer than they do without them, and the waiting tunnels fail at their
// own limit with the time-out's text.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <functional>

#include "commands/network/proxy_probe.hpp"
#include "commands/relay/http_connect.hpp"
#include "commands/relay/socks5.hpp"
#include "commands/relay/socks5_codec.hpp"
#include "commands/relay/upstream_connect.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "fakes/scoped_env.hpp"
#include "relay_test_kit.hpp"
#include "support/microsocks_fixture.hpp"
#include "support/named_hosts.hpp"
#include "support/silent_name_server.hpp"
#include "support/tcp_echo_server.hpp"
#include "support/tinyproxy_fixture.hpp"

namespace talv::relay {
namespace {
using namespace testkit;
using Clock = std::chrono::steady_clock;

const std::string hung_name = "hang.lan";
constexpr int hung_tunnels_per_kind = 10;
constexpr int hung_diagnosis_lookups = 4;  // as many as the runtime has threads
// Below this a figure is the machine's noise, not the program's: a loaded machine may double it.
constexpr auto least_figure = 250ms;

std::string socks_request(std::uint16_t echo_port) {
  return bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, echo_port >> 8, echo_port & 0xff});
}
const std::string socks_opened = bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
const std::string socks_unreachable = bytes({5, 0, 5, rep_host_unreachable, 0, 1, 0, 0, 0, 0, 0, 0});
std::string http_request(std::uint16_t echo_port) {
  return "CONNECT 127.0.0.1:" + std::to_string(echo_port) + " HTTP/1.1\r\n\r\n";
}
const std::string http_opened = "HTTP/1.1 200 Connection Established\r\n\r\n";

// One tunnel to the echo target through a relay connection: "" once bytes came back through it.
std::string tunnel_echoes(Runtime& runtime, bool socks, const ProxyConfig& upstream, std::uint16_t echo_port) {
  asio::io_context io;
  auto run = start_handler(runtime, io, socks ? handle_socks5_client : handle_http_connect, upstream);
  send(run.client, socks ? socks_request(echo_port) : http_request(echo_port));
  const std::string& opened = socks ? socks_opened : http_opened;
  const auto reply = receive_within(run.client, opened.size(), 15s);
  if (reply != opened) return "the tunnel was not opened: answered " + std::to_string(reply.size()) + " bytes";
  send(run.client, "ping");
  const auto echoed = receive_within(run.client, 4, 15s);
  return echoed == "ping" ? "" : "the echo gave \"" + echoed + "\"";
}

TEST(RelayHungLookups, ANameThatNeverAnswersHoldsUpNoOtherAccount) {
  TALV_WITH_NAMED_HOSTS();
  test::SilentNameServer silent;
  ASSERT_TRUE(silent.ready()) << silent.error();
  // Long enough that no lookup of the name ends while the test watches.
  ASSERT_TRUE(test::point_resolver_at(silent.address(), 30)) << "the names' resolv.conf is not in place";

  Runtime runtime;
  test::TcpEchoServer echo;
  const std::string user = "relayuser", password = "pa:ss wörd";
  auto microsocks = test::start_microsocks(user, password);
  ASSERT_TRUE(microsocks) << microsocks.error();
  const std::string tiny_password = "tinysecret";  // its configuration takes no space or colon
  auto tinyproxy = test::start_tinyproxy(user, tiny_password);
  ASSERT_TRUE(tinyproxy) << tinyproxy.error();
  auto service = fakes::start_fake_service();
  fakes::ScopedEnv env;
  env.clear_proxy_variables();
  // The diagnosis looks its Telegram host up by name too.
  env.set("TALV_TEST_ENDPOINTS", service.endpoints_with({{"telegram_host", "localhost"}}));

  const auto socks_at = [&](std::string host) {
    return ProxyConfig{true, "socks5", std::move(host), (*microsocks)->port, user, password};
  };
  const auto http_at = [&](std::string host) {
    return ProxyConfig{true, "http", std::move(host), (*tinyproxy)->port, user, tiny_password};
  };
  struct Row {
    std::string name;
    std::function<std::string()> run;  // "" when it worked, else what went wrong
  };
  const Row rows[] = {
      {"a SOCKS5 tunnel, upstream named localhost", [&] { return tunnel_echoes(runtime, true, socks_at("localhost"), echo.port()); }},
      {"a SOCKS5 tunnel, upstream at 127.0.0.1", [&] { return tunnel_echoes(runtime, true, socks_at("127.0.0.1"), echo.port()); }},
      {"an HTTP tunnel, upstream named localhost", [&] { return tunnel_echoes(runtime, false, http_at("localhost"), echo.port()); }},
      {"an HTTP tunnel, upstream at 127.0.0.1", [&] { return tunnel_echoes(runtime, false, http_at("127.0.0.1"), echo.port()); }},
      {"the proxy diagnosis through the upstream named localhost",
       [&]() -> std::string {
         auto report = fakes::run_awaitable(network::diagnose_proxy(socks_at("localhost")));
         if (!report) return report.error();
         if (!report->success || report->localDnsTelegram.empty())
           return "the diagnosis failed: " + report->error.value_or("no exit address or no local lookup");
         return "";
       }},
  };
  constexpr int runs = 3;
  // Each row's figure: the slowest of its runs.
  const auto time_runs = [&](const Row& row) {
    std::vector<Clock::duration> times;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const auto outcome = row.run();
      times.push_back(Clock::now() - start);
      EXPECT_EQ(outcome, "") << row.name << ", run " << i;
    }
    std::ranges::sort(times);
    return times;
  };
  std::vector<Clock::duration> figures;
  for (const auto& row : rows) figures.push_back(time_runs(row).back());
  EXPECT_FALSE(silent.asked()) << "a row asked the name server: its figure is not the one without the hang";

  // The hang: both kinds of tunnel through the account whose upstream's name never answers, and the
  // diagnosis's own lookup of it, on the same runtime.
  asio::io_context io;
  std::vector<HandlerRun> hung;
  std::vector<bool> hung_socks;
  const auto hang_start = Clock::now();
  for (int i = 0; i < 2 * hung_tunnels_per_kind; ++i) {
    const bool socks = i % 2 == 0;
    hung.push_back(start_handler(runtime, io, socks ? handle_socks5_client : handle_http_connect,
                                 socks ? socks_at(hung_name) : http_at(hung_name)));
    hung_socks.push_back(socks);
    send(hung.back().client, socks ? socks_request(echo.port()) : http_request(echo.port()));
  }
  std::vector<std::future<std::vector<std::string>>> hung_lookups;
  for (int i = 0; i < hung_diagnosis_lookups; ++i)
    hung_lookups.push_back(asio::co_spawn(runtime.executor(), network::local_lookup(hung_name), asio::use_future));
  // The lookup is under way once its query waits at the name server.
  const auto asked_by = Clock::now() + 20s;
  while (!silent.asked() && Clock::now() < asked_by) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(silent.asked()) << "no query reached the silent name server";

  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    const auto times = time_runs(rows[r]);
    const auto median = times[runs / 2];
    const auto bound = 2 * std::max<Clock::duration>(figures[r], least_figure);
    EXPECT_LE(median, bound) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(median).count()
                             << " ms with the hang, against "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(figures[r]).count()
                             << " ms without";
  }

  // Each hung tunnel fails by itself at its limit, with the time-out's own text.
  const auto slack = 5s;
  for (std::size_t i = 0; i < hung.size(); ++i) {
    SCOPED_TRACE("hung tunnel " + std::to_string(i));
    const auto outcome = hung[i].outcome(upstream_connect_limit + slack);
    const auto took = Clock::now() - hang_start;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), hung_socks[i] ? "连接远程节点超时" : "连接远程 HTTP 代理超时");
    EXPECT_LE(took, upstream_connect_limit + slack);
    if (hung_socks[i]) {
      EXPECT_EQ(receive_within(hung[i].client, socks_unreachable.size(), 1s), socks_unreachable);
    }
  }
  // And each diagnosis's lookup gives up at its own limit: the report then shows no local addresses.
  for (auto& lookup : hung_lookups) {
    ASSERT_EQ(lookup.wait_until(hang_start + network::local_lookup_limit + slack), std::future_status::ready);
    EXPECT_EQ(lookup.get(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace talv::relay
