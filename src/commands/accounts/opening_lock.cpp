#include "commands/accounts/opening_lock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>

namespace talv::accounts {

// A channel holding one token: receiving it takes the lock, sending it back releases it.
struct OpeningSlot {
  explicit OpeningSlot(boost::asio::any_io_executor ex) : token(std::move(ex), 1) {
    token.try_send(boost::system::error_code{});
  }
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token;
};

namespace {

// The channel's own executor is never used for completions (each waiter resumes on its coroutine's
// executor), so it is one that outlives every pool. The table lives as long as the process.
std::shared_ptr<OpeningSlot> slot_for(const std::string& id) {
  static std::mutex lock;
  static auto* slots = new std::map<std::string, std::shared_ptr<OpeningSlot>>();
  std::lock_guard guard(lock);
  auto& slot = (*slots)[id];
  if (!slot) slot = std::make_shared<OpeningSlot>(boost::asio::system_executor());
  return slot;
}

}  // namespace

OpeningGuard::~OpeningGuard() {
  if (slot) slot->token.try_send(boost::system::error_code{});
}

boost::asio::awaitable<OpeningGuard> lock_account_opening(std::string account_id) {
  auto slot = slot_for(account_id);
  co_await slot->token.async_receive(boost::asio::use_awaitable);
  co_return OpeningGuard(std::move(slot));
}

}  // namespace talv::accounts
