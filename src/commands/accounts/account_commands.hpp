#pragma once
// The account commands of the main window: save, delete, select, clear cache, reload.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "commands/accounts/account_rules.hpp"
#include "commands/app_state.hpp"
#include "core/account_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::accounts {

// Tasks.
boost::asio::awaitable<Result<json::Value>> save_account(AppState& state, AccountConfig config);
boost::asio::awaitable<Result<void>> select_account(AppState& state, std::string id);
boost::asio::awaitable<Result<void>> clear_account_cache(AppState& state, std::string id);

// Lays the sessions out again about 120 ms and 440 ms after a selection; never cancelled.
boost::asio::awaitable<void> relayout_after_select(AppState& state);

// UI thread.
Result<void> delete_account(AppState& state, const std::string& id);
Result<void> reload_account(AppState& state, const std::string& id);

}  // namespace talv::accounts
