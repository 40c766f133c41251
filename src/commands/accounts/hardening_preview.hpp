#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talv::accounts {

// What a session of the id would present: its user agent and fingerprint seed.
struct HardeningPreview {
  std::string userAgent;
  std::uint32_t fingerprintSeed = 0;
};

json::Value to_json(const HardeningPreview& preview);

// Command body (UI thread): reads, stores, opens and locks nothing; any id is accepted.
Result<HardeningPreview> preview_account_hardening(std::string_view id, const std::optional<std::string>& user_agent);

}  // namespace talv::accounts
