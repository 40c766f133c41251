#include "commands/accounts/opening_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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
  EXPECT_EQ(account_opening_slots(), 0u) << "accounts no longer opening still hold their slot";
}

// Every account ever opened kept its slot for the rest of the run; a waiter must still find the slot
// of the opening it waits for, and only the last one out lets it go.
TEST(OpeningLock, SlotLastsWhileHeldOrAwaitedAndGoesAfter) {
  asio::thread_pool pool(2);
  auto take = [&](std::string id) {
    return asio::co_spawn(pool, lock_account_opening(std::move(id)), asio::use_future).get();
  };
  for (int i = 0; i < 300; ++i) {
    auto guard = take("account " + std::to_string(i));
  }
  EXPECT_EQ(account_opening_slots(), 0u);

  auto first = std::make_unique<OpeningGuard>(take("shared"));
  std::atomic<bool> second_in = false;
  std::promise<void> second_may_leave;
  auto second = asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await lock_account_opening("shared");
        second_in = true;
        second_may_leave.get_future().wait();
      },
      asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_in);
  EXPECT_EQ(account_opening_slots(), 1u);
  first.reset();  // the waiter holds the slot too: it stays, and the waiter goes in
  for (int i = 0; i < 200 && !second_in; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(second_in);
  EXPECT_EQ(account_opening_slots(), 1u);
  // A third opening meanwhile waits on the same slot, not on a fresh one of its own.
  auto third = asio::co_spawn(pool, lock_account_opening("shared"), asio::use_future);
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  second_may_leave.set_value();
  second.get();
  third.get();
  EXPECT_EQ(account_opening_slots(), 0u);
  pool.join();
}

}  // namespace
}  // namespace talv::accounts
