#include "commands/accounts/session_scripts.hpp"

#include <nlohmann/json.hpp>

#include "commands/accounts/session_identity.hpp"
#include "page_scripts.hpp"

namespace talv::accounts {

namespace {

std::string json_string(std::string_view text) {
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string_view profile_reader_script() { return page_scripts::profile_reader; }

std::string_view edition_script(std::string_view platform) {
  if (platform == "whatsapp_autoreply") return page_scripts::whatsapp_autoreply;
  if (platform == "whatsapp_crm") return page_scripts::whatsapp_crm;
  if (platform == "whatsapp_broadcast") return page_scripts::whatsapp_broadcast;
  return {};
}

std::string translate_config_script(const TranslationSettings& settings) {
  nlohmann::ordered_json v;
  v["enabled"] = settings.enabled;
  v["sourceLang"] = settings.sourceLang;
  v["targetLang"] = settings.targetLang;
  return "window.__TRANSLATE_CONFIG__ = " + v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         ";";
}

SessionScripts session_page_scripts(std::string_view account_id, std::string_view platform,
                                    const TranslationSettings& settings) {
  SessionScripts scripts;
  scripts.program_world.emplace_back(page_scripts::translate);
  scripts.program_world.push_back(translate_config_script(settings));
  scripts.program_world.push_back("window.__TALV_ACCOUNT_ID__ = " + json_string(account_id) + ";\n" +
                                  std::string(page_scripts::profile_reader));
  scripts.page_world.push_back("window.__FP_SEED__ = " + std::to_string(fingerprint_seed(account_id)) + ";\n" +
                               std::string(page_scripts::fingerprint));
  // Auto-reply and bulk send go through the web client's own store object, which only its world can
  // reach. The customer-notes bar needs only the document and the origin's storage, and asks its tag
  // question from our world, the only one whose prompt is asked.
  if (platform == "whatsapp_autoreply" || platform == "whatsapp_broadcast")
    scripts.page_world.emplace_back(edition_script(platform));
  if (platform == "whatsapp_crm") scripts.program_world.emplace_back(edition_script(platform));
  return scripts;
}

}  // namespace talv::accounts
