#include "commands/accounts/hardening_preview.hpp"

#include "commands/accounts/session_identity.hpp"

namespace talv::accounts {

json::Value to_json(const HardeningPreview& preview) {
  json::Value v = json::Value::object();
  v["userAgent"] = preview.userAgent;
  v["fingerprintSeed"] = preview.fingerprintSeed;
  return v;
}

Result<HardeningPreview> preview_account_hardening(std::string_view id, const std::optional<std::string>& user_agent) {
  return HardeningPreview{pick_user_agent(id, user_agent), fingerprint_seed(id)};
}

}  // namespace talv::accounts
