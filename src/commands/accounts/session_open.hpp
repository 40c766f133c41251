#pragma once
#include <boost/asio/awaitable.hpp>

#include "commands/accounts/opening_lock.hpp"
#include "commands/app_state.hpp"
#include "core/account_config.hpp"
#include "core/result.hpp"

namespace talv::accounts {

inline constexpr std::string_view create_dir_error_prefix = "创建会话目录失败: ";
inline constexpr std::string_view bad_url_error_prefix = "URL 无效: ";
inline constexpr std::string_view bad_proxy_error_prefix = "Webview 代理无效: ";
inline constexpr std::string_view http_relay_listen_error_prefix = "本地 HTTP 中转监听失败: ";
inline constexpr std::string_view socks_relay_listen_error_prefix = "本地中转监听失败: ";
inline constexpr std::string_view create_view_error_prefix = "创建会话 Webview 失败: ";
inline constexpr std::string_view web_scheme_only = "仅支持 http:// 或 https:// 地址";

// Opens the account's session view in the host window (hidden; callers show and place it) and records
// it in open_sessions; does nothing when the view already exists. Runs on the runtime, never on the UI
// thread; openings of one account are serialised.
boost::asio::awaitable<Result<void>> open_session(AppState& state, AccountConfig account);

// The same for a command that already holds the account's opening lock across its own closing and
// reopening, so no other opening of the account runs in between.
boost::asio::awaitable<Result<void>> open_session(AppState& state, AccountConfig account, const OpeningGuard& held);

}  // namespace talv::accounts
