/*
 * Reads and writes auth.json in a data directory. Reading skips a leading UTF-8 byte-order mark,
 * expects an object with a string token and opens it with protect::open_text. Writing protects the
 * token first, then replaces the file atomically.
 */
#include "commands/service/auth_file.hpp"

#include "core/files.hpp"
#include "core/protect.hpp"

namespace talv::service {

Result<std::optional<std::string>> read_token_or_key_error(const std::filesystem::path& data_dir) {
  const std::optional<std::string> none;
  auto text = files::read_file(data_dir / "auth.json");
  // Any failure before the token is opened yields none rather than an error, so a missing or
  // damaged file reads as signed out.
  if (!text) return none;
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto value = json::parse(body);
  if (!value || !value->is_object()) return none;
  auto it = value->find("token");
  if (it == value->end() || !it->is_string()) return none;
  auto opened = protect::open_text(it->get_ref<const std::string&>());
  if (opened) return std::optional<std::string>(std::move(*opened));
  // Only an unreadable key becomes an error; any other open failure reads as no token.
  if (opened.error().kind == protect::OpenFailure::key_unavailable)
    return fail(std::string(token_key_error_prefix) + opened.error().why);
  return none;
}

std::optional<std::string> read_token(const std::filesystem::path& data_dir) {
  auto token = read_token_or_key_error(data_dir);
  return token ? std::move(*token) : std::nullopt;
}

Result<void> write_auth_record(const std::filesystem::path& data_dir, std::string_view token, const json::Value& email) {
  auto sealed = protect::protect_text(token);
  if (!sealed) return fail(sealed.error());
  json::Value record = json::Value::object();
  record["email"] = email;
  record["token"] = *sealed;
  return files::write_file_atomic(data_dir / "auth.json", json::compact(record), 0600);
}

}  // namespace talv::service
