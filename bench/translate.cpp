// Round trip of translate_text against the loopback fake service (500 calls, 8 at a time), as a
// ratio to the same POST sent straight through the HTTP client in the same run: the program's own
// overhead (token file, protection, JSON, settings) on top of the transport. The two take turns in
// rounds of 100 calls, so a machine that slows down or speeds up weighs on both alike.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "build_settings.hpp"
#include "commands/service/auth_file.hpp"
#include "commands/service/translation.hpp"
#include "core/protect.hpp"
#include "fakes/await_result.hpp"
#include "fakes/fake_service.hpp"
#include "platform/http_client.hpp"
#include "platform/http_endpoints.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::awaitable;

constexpr int kCalls = 500;
constexpr int kRounds = 5;
constexpr int kParallel = 8;

struct Stats {
  double median_ms = 0, p99_ms = 0;
};

Stats stats(std::vector<double> v) {
  std::ranges::sort(v);
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Runs `one(i)` `calls` times, kParallel at a time, and gives each call's time in milliseconds.
template <class One>
std::vector<double> measure(One one, int calls) {
  std::vector<double> times(static_cast<std::size_t>(calls));
  std::atomic<int> next{0}, failures{0};
  boost::asio::thread_pool pool(kParallel);
  for (int w = 0; w < kParallel; ++w) {
    boost::asio::co_spawn(pool, [&]() -> awaitable<void> {
      for (int i; (i = next++) < calls;) {
        auto start = Clock::now();
        if (!co_await one(i)) ++failures;
        times[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }, [](std::exception_ptr) {});
  }
  pool.join();
  if (failures) std::fprintf(stderr, "%d calls failed\n", failures.load());
  return times;
}

}  // namespace

int main() {
  using namespace talv;
  if constexpr (!build::test_build) {
    // Only a test build can be pointed at the loopback fake; anything else would leave the machine.
    std::printf("translate: skipped (needs a build with TALV_TEST_BUILD=ON)\n");
    return 0;
  }
  auto service = fakes::start_fake_service({"bench@example.test:pw"});
  setenv("TALV_TEST_ENDPOINTS", service.endpoints_file.c_str(), 1);
  test::TempFolder folder;
  const auto dir = folder.path();
  protect::use_key_dir(dir / "key");
  // Sign in straight at the fake to get a token.
  http::Request login;
  login.method = "POST";
  login.url = service.url("/talv/login");
  login.body = R"({"email":"bench@example.test","password":"pw"})";
  login.headers = {{"Content-Type", "application/json"}};
  auto reply = fakes::run_awaitable(http::send(http::make_client(std::chrono::seconds(10)).value(), login));
  if (!reply || reply->status != 200) {
    std::fprintf(stderr, "sign-in at the fake failed\n");
    return 1;
  }
  const std::string token = nlohmann::json::parse(reply->body.value())["token"];
  if (!service::write_auth_record(dir, token, nullptr)) return 1;

  AppState state(dir, TranslationSettings{true, "auto", "zh-CN"});
  auto program_call = [&](int i) -> awaitable<bool> {
    auto r = co_await service::translate_text(state, "hello " + std::to_string(i), {}, {});
    co_return r.has_value();
  };
  auto bare_call = [&](int i) -> awaitable<bool> {
    http::Request r;
    r.method = "POST";
    r.url = service.url("/talv/translate");
    r.body = R"({"sourceLang":"auto","targetLang":"zh-CN","text":"hello )" + std::to_string(i) + "\"}";
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    auto got = co_await http::send(http::make_client(std::chrono::seconds(60)).value(), r);
    co_return got && got->status == 200;
  };
  std::vector<double> program, bare, round_ratios;
  for (int round = 0; round < kRounds; ++round) {
    auto p = measure(program_call, kCalls / kRounds);
    auto b = measure(bare_call, kCalls / kRounds);
    round_ratios.push_back(stats(p).median_ms / stats(b).median_ms);
    program.insert(program.end(), p.begin(), p.end());
    bare.insert(bare.end(), b.begin(), b.end());
  }
  std::ranges::sort(round_ratios);
  auto p = stats(program), b = stats(bare);
  std::printf("translate_text: median %.2f ms, p99 %.2f ms\n", p.median_ms, p.p99_ms);
  std::printf("bare client POST: median %.2f ms, p99 %.2f ms\n", b.median_ms, b.p99_ms);
  std::printf("ratio median %.2f, p99 %.2f (target < 1.5); per-round median ratios %.2f to %.2f\n",
              p.median_ms / b.median_ms, p.p99_ms / b.p99_ms, round_ratios.front(), round_ratios.back());
  return 0;
}
