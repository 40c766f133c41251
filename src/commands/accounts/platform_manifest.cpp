#include "commands/accounts/platform_manifest.hpp"

#include <algorithm>

#include "commands/accounts/platform_manifest_text.hpp"
#include "core/json_read.hpp"

namespace talv::accounts {

namespace {

Result<PlatformManifest> read_platform_manifest(json::Node n) {
  static const json::Fields<PlatformManifest> fields{
      json::required_field("id", &PlatformManifest::id, json::read_string),
      json::required_field("name", &PlatformManifest::name, json::read_string),
      json::required_field("url", &PlatformManifest::url, json::read_string),
      json::required_field("color", &PlatformManifest::color, json::read_string),
      json::required_field("letter", &PlatformManifest::letter, json::read_string),
      json::required_field("region", &PlatformManifest::region, json::read_string),
      json::required_field("version", &PlatformManifest::version, json::read_string),
      json::required_field("order", &PlatformManifest::order, json::read_i32),
  };
  return json::read_record<PlatformManifest>(n, "PlatformManifest", fields);
}

}  // namespace

Result<std::vector<PlatformManifest>> parse_platform_manifest(std::string_view text) {
  auto entries = json::from_text(text, json::array_of(read_platform_manifest));
  if (!entries) return fail(std::string(manifest_parse_error_prefix) + entries.error());
  return entries;
}

json::Value write_platform_manifest(const PlatformManifest& entry) {
  json::Value v = json::Value::object();
  v["id"] = entry.id;
  v["name"] = entry.name;
  v["url"] = entry.url;
  v["color"] = entry.color;
  v["letter"] = entry.letter;
  v["region"] = entry.region;
  v["version"] = entry.version;
  v["order"] = entry.order;
  return v;
}

void sort_platforms(std::vector<PlatformManifest>& entries) {
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  std::stable_sort(entries.begin(), entries.end(), [](const PlatformManifest& a, const PlatformManifest& b) {
    if (a.region != b.region) return a.region < b.region;
    return a.order < b.order;
  });
}

Result<std::optional<PlatformManifest>> find_platform(std::string_view id, std::string_view text) {
  auto entries = parse_platform_manifest(text);
  if (!entries) return fail(entries.error());
  for (auto& entry : *entries)
    if (entry.id == id) return std::optional(std::move(entry));
  return std::optional<PlatformManifest>();
}

Result<json::Value> list_platforms_from(std::string_view text) {
  auto entries = parse_platform_manifest(text);
  if (!entries) return fail(entries.error());
  sort_platforms(*entries);
  json::Value out = json::Value::array();
  for (const auto& entry : *entries) out.push_back(write_platform_manifest(entry));
  return out;
}

Result<json::Value> get_platform_from(std::string_view id, std::string_view text) {
  auto found = find_platform(id, text);
  if (!found) return fail(found.error());
  if (!*found) return json::Value(nullptr);
  return write_platform_manifest(**found);
}

Result<json::Value> list_platforms() { return list_platforms_from(platform_manifest_text); }
Result<json::Value> get_platform(std::string_view id) { return get_platform_from(id, platform_manifest_text); }

}  // namespace talv::accounts
