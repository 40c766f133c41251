#include "commands/accounts/profile_merge.hpp"

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"

namespace talv::accounts {

namespace {

Result<ScrapedProfile> read_profile_record(json::Node n) {
  static const json::Fields<ScrapedProfile> fields{
      json::optional_field("nickname", &ScrapedProfile::nickname, json::or_null(json::read_string)),
      json::optional_field("username", &ScrapedProfile::username, json::or_null(json::read_string)),
      json::optional_field("source", &ScrapedProfile::source, json::or_null(json::read_string)),
  };
  return json::read_record<ScrapedProfile>(n, "ScrapedProfile", fields);
}

std::optional<ScrapedProfile> strict_object(std::string_view text) {
  auto parsed = json::from_text(text, read_profile_record);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<std::string> cleaned_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // A hostile page may hand over any length; the honest reader never gives more than its cut.
  auto trimmed = text::trim(text::first_utf16_units(text::trim(*name), name_cap_units));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<ScrapedProfile> read_scraped_profile(std::string_view json_text) {
  if (json_text.size() > read_back_cap) return std::nullopt;
  if (auto direct = strict_object(json_text)) return direct;
  if (auto inner = json::from_text(json_text, json::read_string)) {
    if (auto twice = strict_object(*inner)) return twice;
  }
  // Lenient last: repeated keys are allowed here and the last one counts.
  auto any = json::Value::parse(json_text, nullptr, false);
  if (any.is_discarded() || !any.is_object()) return std::nullopt;
  auto converted = json::from_value(any, read_profile_record);
  if (!converted) return std::nullopt;
  return std::move(*converted);
}

bool merge_profile(AccountConfig& account, const ScrapedProfile& profile) {
  bool changed = false;
  if (auto nickname = cleaned_name(profile.nickname); nickname && account.nickname != nickname) {
    account.nickname = std::move(nickname);
    changed = true;
  }
  if (auto username = cleaned_name(profile.username); username && (!account.username || account.username->empty())) {
    account.username = std::move(username);
    changed = true;
  }
  return changed;
}

}  // namespace talv::accounts
