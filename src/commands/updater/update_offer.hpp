#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace talv::updater {

// What the update server offers for this system.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already in the answer's display form
  std::string url;
  std::string signature;
};

// The answer of `check_for_update`, keys in this order.
struct UpdateInfo {
  bool available = false;
  std::optional<std::string> version;
  std::string currentVersion;
  std::optional<std::string> releaseNotes;
  std::optional<std::string> pubDate;
};
nlohmann::ordered_json to_json(const UpdateInfo& info);

// "target-arch" key of this build under the reply's `platforms`.
inline constexpr std::string_view update_target = "linux";
inline constexpr std::string_view update_arch = "x86_64";

// Fills the endpoint pattern's {{target}}, {{arch}} and {{current_version}}.
std::string update_url(std::string_view pattern, std::string_view current_version);

// Reads the server's update information. No offer (nullopt) when its version is not newer than ours.
// A reply without `signature` or `url` is an error; `signature` is reported first when both are missing.
Result<std::optional<UpdateOffer>> read_update_reply(const nlohmann::ordered_json& reply, std::string_view current_version);

// RFC 3339 date text -> "2025-06-01 8:30:05.25 +08:00:00", keeping the text's own UTC offset.
Result<std::string> display_pub_date(std::string_view rfc3339);

// Semantic-version order (2.0.0 rules, an optional leading "v"): negative, zero or positive.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace talv::updater
