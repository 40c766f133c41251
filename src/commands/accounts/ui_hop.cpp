#include "commands/accounts/ui_hop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace talv::accounts {

namespace asio = boost::asio;

struct OneShot {
  OneShot() : channel(asio::system_executor(), 1) {}
  std::mutex lock;
  bool sent = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> channel;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

OneShotSender::OneShotSender(std::shared_ptr<OneShot> s) : shot(std::move(s)) {}

OneShotSender::~OneShotSender() {
  if (!shot) return;
  std::lock_guard guard(shot->lock);
  if (!shot->sent) shot->channel.close();
}

void OneShotSender::send(std::string text) {
  if (!shot) return;
  std::lock_guard guard(shot->lock);
  if (shot->sent) return;  // a second call only drops its text
  shot->sent = true;
  shot->channel.try_send(boost::system::error_code{}, std::move(text));
}

std::pair<OneShotSender, std::shared_ptr<OneShot>> make_one_shot() {
  auto shot = std::make_shared<OneShot>();
  return {OneShotSender(shot), shot};
}

asio::awaitable<std::optional<std::string>> receive_within(std::shared_ptr<OneShot> shot,
                                                           std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  boost::system::error_code ec;
  auto outcome = co_await (shot->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
                           timer.async_wait(asio::use_awaitable));
  if (outcome.index() != 0 || ec) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

}  // namespace talv::accounts
