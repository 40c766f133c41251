#pragma once
// One opening at a time per account: two overlapping selections of the same account would otherwise
// each start a relay, and the second would stop the one the first view was given. Taken by tasks only;
// UI-thread commands never wait on it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace talv::accounts {

struct OpeningSlot;

// Held while it lives; the next waiter for the same account resumes when it goes.
struct OpeningGuard {
  std::shared_ptr<OpeningSlot> slot;
  OpeningGuard() = default;
  explicit OpeningGuard(std::shared_ptr<OpeningSlot> s) : slot(std::move(s)) {}
  OpeningGuard(OpeningGuard&&) noexcept = default;
  OpeningGuard& operator=(OpeningGuard&&) = delete;
  ~OpeningGuard();
};

boost::asio::awaitable<OpeningGuard> lock_account_opening(std::string account_id);

// Accounts with an opening under way or waited for.
std::size_t account_opening_slots();

}  // namespace talv::accounts
