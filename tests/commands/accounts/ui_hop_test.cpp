#include "commands/accounts/ui_hop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace talv::accounts {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> task) {
  asio::thread_pool pool(2);
  std::optional<T> out;
  asio::co_spawn(pool, std::move(task), [&](std::exception_ptr e, T v) {
    ASSERT_FALSE(e);
    out = std::move(v);
  });
  pool.join();
  return std::move(*out);
}

TEST(OneShot, HandsOverOnceEndsAtOnceWhenDroppedAndTimesOut) {
  {
    auto [sender, shot] = make_one_shot();
    sender.send("first");
    sender.send("second");
    EXPECT_EQ(run(receive_within(shot, 1500ms)), "first");
  }
  {
    auto [sender, shot] = make_one_shot();
    std::thread later([s = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      auto dropped = std::move(s);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(receive_within(shot, 5000ms)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    later.join();
  }
  {
    auto [sender, shot] = make_one_shot();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(receive_within(shot, 100ms)), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    sender.send("too late");
  }
}

}  // namespace
}  // namespace talv::accounts
