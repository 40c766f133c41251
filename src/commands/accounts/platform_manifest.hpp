#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::accounts {

struct PlatformManifest {
  std::string id;
  std::string name;
  std::string url;
  std::string color;
  std::string letter;
  std::string region;
  std::string version;
  std::int32_t order = 0;
};

inline constexpr std::string_view manifest_parse_error_prefix = "解析平台清单失败: ";

// The entries of a manifest text in text order (the built-in one unless a test gives another).
Result<std::vector<PlatformManifest>> parse_platform_manifest(std::string_view text);

// The eight keys in declaration order.
json::Value write_platform_manifest(const PlatformManifest& entry);

// Stable sort by region bytes, then order.
void sort_platforms(std::vector<PlatformManifest>& entries);

// First entry whose id equals the given one exactly.
Result<std::optional<PlatformManifest>> find_platform(std::string_view id, std::string_view text);

// Command bodies (UI thread): every entry in platform order; one entry by id or null.
Result<json::Value> list_platforms();
Result<json::Value> get_platform(std::string_view id);

// Same over another manifest text, for the failure path.
Result<json::Value> list_platforms_from(std::string_view text);
Result<json::Value> get_platform_from(std::string_view id, std::string_view text);

}  // namespace talv::accounts
