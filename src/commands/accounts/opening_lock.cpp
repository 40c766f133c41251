#include "commands/accounts/opening_lock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <string>

namespace talv::accounts {

// A channel holding one token: receiving it takes the lock, sending it back releases it.
struct OpeningSlot {
  OpeningSlot(boost::asio::any_io_executor ex, std::string id) : account(std::move(id)), token(std::move(ex), 1) {
    token.try_send(boost::system::error_code{});
  }
  std::string account;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token;
};

namespace {

// The channel's own executor is never used for completions (each waiter resumes on its coroutine's
// executor), so it is one that outlives every pool. A slot lives while a guard or a waiter holds it:
// every account ever opened would otherwise keep one for the rest of the run.
struct Slots {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<OpeningSlot>> by_account;
};

Slots& slots() {
  static auto* s = new Slots();
  return *s;
}

std::shared_ptr<OpeningSlot> slot_for(const std::string& id) {
  auto& s = slots();
  std::lock_guard guard(s.lock);
  auto& slot = s.by_account[id];
  if (!slot) slot = std::make_shared<OpeningSlot>(boost::asio::system_executor(), id);
  return slot;
}

}  // namespace

OpeningGuard::~OpeningGuard() {
  if (!slot) return;
  auto& s = slots();
  std::lock_guard guard(s.lock);
  // Copies are only made under the lock, so no waiter can appear once only the table and this guard
  // hold the slot.
  if (slot.use_count() == 2) s.by_account.erase(slot->account);
  slot->token.try_send(boost::system::error_code{});
}

std::size_t account_opening_slots() {
  auto& s = slots();
  std::lock_guard guard(s.lock);
  return s.by_account.size();
}

boost::asio::awaitable<OpeningGuard> lock_account_opening(std::string account_id) {
  auto slot = slot_for(account_id);
  co_await slot->token.async_receive(boost::asio::use_awaitable);
  co_return OpeningGuard(std::move(slot));
}

}  // namespace talv::accounts
