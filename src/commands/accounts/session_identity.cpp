#include "commands/accounts/session_identity.hpp"

#include "core/account_config.hpp"
#include "core/text.hpp"

namespace talv::accounts {

std::string session_label(std::string_view account_id) {
  std::string label(session_label_prefix);
  label += account_id;
  return label;
}

Result<std::filesystem::path> session_profile_dir(const std::filesystem::path& data_dir,
                                                  std::string_view account_id) {
  if (!is_folder_safe(account_id)) return fail(std::string(not_folder_safe_error));
  return data_dir / "sessions" / std::filesystem::path(std::string(account_id));
}

std::uint32_t user_agent_hash(std::string_view account_id) {
  std::uint32_t h = 0;
  for (unsigned char b : account_id) h = h * 31u + b;
  return h;
}

std::string pick_user_agent(std::string_view account_id, const std::optional<std::string>& user_agent) {
  if (user_agent && !text::is_blank(*user_agent)) return *user_agent;
  return std::string(user_agent_table[user_agent_hash(account_id) % user_agent_table.size()]);
}

std::uint32_t fingerprint_seed(std::string_view account_id) {
  std::uint32_t h = 2166136261u;
  for (unsigned char b : account_id) h = (h ^ b) * 16777619u;
  return h;
}

std::string proxy_switches(std::string_view proxy_url) {
  std::string text = " --proxy-server=";
  text += proxy_url;
  text += " --proxy-bypass-list=<-loopback>;127.0.0.1;localhost";
  return text;
}

std::string session_browser_arguments(const std::optional<std::string>& proxy_url) {
  std::string text(fixed_browser_arguments);
  if (proxy_url) text += proxy_switches(*proxy_url);
  return text;
}

}  // namespace talv::accounts
