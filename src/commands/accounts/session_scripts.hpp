#pragma once
// The page scripts a session view receives, in the order they are added.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/translation_settings.hpp"

namespace talv::accounts {

// The profile reader alone: evaluated once in a new view and before every profile read-back.
std::string_view profile_reader_script();

// The edition script of a WhatsApp edition platform id (exact, case-sensitive), else empty.
std::string_view edition_script(std::string_view platform);

// "window.__TRANSLATE_CONFIG__ = <compact settings>;"
std::string translate_config_script(const TranslationSettings& settings);

// The program's world gets translate, config, account id + profile reader; the page's own world
// seed + fingerprint and the edition (when any), which holds no bridge either.
struct SessionScripts {
  std::vector<std::string> program_world;
  std::vector<std::string> page_world;
};
SessionScripts session_page_scripts(std::string_view account_id, std::string_view platform,
                                    const TranslationSettings& settings);

}  // namespace talv::accounts
