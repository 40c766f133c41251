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

// Replaces auth.json atomically (owner-only) with {"email":<email>,"token":<protected token>}.
Result<void> write_auth_record(const std::filesystem::path& data_dir, std::string_view token, const json::Value& email);

}  // namespace talv::service
