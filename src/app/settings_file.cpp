#include "app/settings_file.hpp"

#include <string>

#include "core/files.hpp"
#include "core/json.hpp"

namespace talv::app {

std::optional<TranslationSettings> parse_translation_settings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto enabled = value->find("enabled");
  auto source = value->find("sourceLang");
  auto target = value->find("targetLang");
  if (enabled == value->end() || !enabled->is_boolean()) return std::nullopt;
  if (source == value->end() || !source->is_string()) return std::nullopt;
  if (target == value->end() || !target->is_string()) return std::nullopt;
  return TranslationSettings{enabled->get<bool>(), source->get<std::string>(), target->get<std::string>()};
}

TranslationSettings load_translation_settings(const std::filesystem::path& data_dir) {
  // read_file refuses fifos and devices without waiting on them: set-up runs on the UI thread.
  auto text = files::read_file(data_dir / "settings.json");
  if (!text) return {};  // missing or unreadable: defaults, nothing reported
  return parse_translation_settings(*text).value_or(TranslationSettings{});
}

}  // namespace talv::app
