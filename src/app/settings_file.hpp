#pragma once
// settings.json as read once at start-up.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/translation_settings.hpp"

namespace talv::app {

// The record in text, or none: a leading UTF-8 byte-order mark is skipped; all three keys are
// required, a repeated key or trailing text makes it invalid, other keys are ignored.
std::optional<TranslationSettings> parse_translation_settings(std::string_view text);

// The file's record, or the defaults when it is missing, unreadable or invalid. Never writes.
TranslationSettings load_translation_settings(const std::filesystem::path& data_dir);

}  // namespace talv::app
