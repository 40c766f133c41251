#include "commands/accounts/opening_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace talv::accounts {
namespace {

namespace asio = boost::asio;

TEST(OpeningLock, OneOpeningPerAccountOthersRunSideBySide) {
  asio::thread_pool pool(4);
  std::atomic<int> inside_a = 0, max_a = 0, inside_any = 0, max_any = 0, done = 0;
  auto body = [&](std::string id) -> asio::awaitable<void> {
    auto guard = co_await lock_account_opening(id);
    auto& inside = id == "a" ? inside_a : inside_any;
    auto& max = id == "a" ? max_a : max_any;
    const int now = ++inside;
    int seen = max.load();
    while (now > seen && !max.compare_exchange_weak(seen, now)) {
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    --inside;
    ++done;
  };
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(pool, body("a"), [](std::exception_ptr e) { ASSERT_FALSE(e); });
    const std::string number = std::to_string(i);  // "b" + std::to_string(i) sets off GCC 12's -Wrestrict at -O2
    asio::co_spawn(pool, body("b" + number), [](std::exception_ptr e) { ASSERT_FALSE(e); });
  }
  pool.join();
  EXPECT_EQ(done, 40);
  EXPECT_EQ(max_a, 1) << "two openings of one account overlapped";
  EXPECT_GT(max_any, 1) << "different accounts should not wait on each other";
}

}  // namespace
}  // namespace talv::accounts
