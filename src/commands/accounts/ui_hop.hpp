#pragma once
// The accounts commands' way onto the UI thread and back, with the waits they need.
#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <chrono>
#include <optional>
#include <string>

#include "commands/accounts/account_store.hpp"
#include "platform/runtime.hpp"

namespace talv::accounts {

// The UI thread may itself be waiting on the accounts mutex (delete_account takes it there), so a
// hop made while holding it would deadlock. Takes a named callable only, as ui_call does.
template <class F>
  requires platform::named_callable<F>
auto on_ui(F&& fn) {
  assert(!holding_accounts_mutex());
  return platform::ui_call(fn);
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay);

// A one-shot hand-over from a UI-thread callback to a waiting task. `send` takes effect once; dropping
// every copy of the sender without a send ends the wait at once.
struct OneShot;
struct OneShotSender {
  std::shared_ptr<OneShot> shot;
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShot> s);
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  ~OneShotSender();
  void send(std::string text);
};
std::pair<OneShotSender, std::shared_ptr<OneShot>> make_one_shot();

// The sent text, or none when the sender went away or the limit passed first.
boost::asio::awaitable<std::optional<std::string>> receive_within(std::shared_ptr<OneShot> shot,
                                                                  std::chrono::milliseconds limit);

}  // namespace talv::accounts
