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

// translate, config, seed + fingerprint, edition (when any), account id + profile reader.
std::vector<std::string> session_page_scripts(std::string_view account_id, std::string_view platform,
                                              const TranslationSettings& settings);

}  // namespace talv::accounts
