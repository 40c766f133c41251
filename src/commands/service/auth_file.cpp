#include "commands/service/auth_file.hpp"

#include "core/files.hpp"
#include "core/protect.hpp"

namespace talv::service {

std::optional<std::string> read_token(const std::filesystem::path& data_dir) {
  auto text = files::read_file(data_dir / "auth.json");
  if (!text) return std::nullopt;
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("token");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return protect::unprotect_text(it->get<std::string>());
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
