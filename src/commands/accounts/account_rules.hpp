#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/account_config.hpp"

namespace talv::accounts {

inline constexpr std::string_view blank_name_error = "账号名称不能为空";
inline constexpr std::string_view bad_account_url_error = "账号网址无效，需以 http(s):// 开头";
inline constexpr std::string_view no_such_account_error = "账号不存在";

// Whether the address passes save_account's check: an absolute URL by the URL Standard whose text,
// trimmed, begins with "http://" or "https://" in any letter case (so "http:host" parses but fails).
bool is_account_address(std::string_view url);

// A new id: the Unix time in milliseconds in lowercase hex, or the next free value after it.
std::string new_account_id(std::int64_t unix_ms, const std::vector<AccountConfig>& existing);

}  // namespace talv::accounts
