#pragma once
// auth.json: the service token, stored protected, and the e-mail value of the reply that gave it.
// The token is read afresh from the file by every command and never kept in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::service {

// The token, or none when the file is missing, unreadable, not JSON, has no string `token`, or holds
// a protected value that cannot be opened. An empty string is a token.
std::optional<std::string> read_token(const std::filesystem::path& data_dir);

// As read_token, except that a protected token whose key cannot be read at the moment fails with
// token_key_error_prefix and the key file's error: the user is still signed in, once the key reads.
Result<std::optional<std::string>> read_token_or_key_error(const std::filesystem::path& data_dir);
inline constexpr std::string_view token_key_error_prefix = "读取登录凭据失败: ";

// Replaces auth.json atomically (owner-only) with {"email":<email>,"token":<protected token>}.
Result<void> write_auth_record(const std::filesystem::path& data_dir, std::string_view token, const json::Value& email);

}  // namespace talv::service
