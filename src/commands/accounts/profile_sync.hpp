#pragma once
// Reads the names the profile reader found in the open session pages back into accounts.json.
#include <boost/asio/awaitable.hpp>

#include "commands/accounts/profile_merge.hpp"
#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::accounts {

// Task.
boost::asio::awaitable<Result<json::Value>> sync_account_profiles(AppState& state);

}  // namespace talv::accounts
