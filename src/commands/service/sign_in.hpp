#pragma once
// Sign-in commands against the talvenor service. Arguments go into the bodies exactly as given.
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace talv::service {

boost::asio::awaitable<Result<bool>> check_auth(std::filesystem::path data_dir);
// Answer: the reply's JSON written again compact with sorted keys.
boost::asio::awaitable<Result<std::string>> login(std::filesystem::path data_dir, std::string email, std::string password);
boost::asio::awaitable<Result<std::string>> register_account(std::filesystem::path data_dir, std::string email,
                                                             std::string password, std::string code);
// Answers: the reply body as text.
boost::asio::awaitable<Result<std::string>> send_email_code(std::filesystem::path data_dir, std::string email, std::string scene);
boost::asio::awaitable<Result<std::string>> reset_password(std::string email, std::string code, std::string newPassword);
boost::asio::awaitable<Result<std::string>> change_password(std::filesystem::path data_dir, std::string code,
                                                            std::string newPassword, std::optional<std::string> oldPassword);
// Deletes auth.json when it exists.
Result<void> logout(const std::filesystem::path& data_dir);

}  // namespace talv::service
