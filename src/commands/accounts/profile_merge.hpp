#pragma once
// What the profile reader reports and how it lands in an account.
#include <optional>
#include <string>
#include <string_view>

#include "core/account_config.hpp"

namespace talv::accounts {

inline constexpr std::string_view profile_tick_script =
    "try{window.__TALV_PROFILE_TICK__&&window.__TALV_PROFILE_TICK__()}catch(e){}";
inline constexpr std::string_view accounts_updated_event = "accounts-updated";

struct ScrapedProfile {
  std::optional<std::string> nickname;
  std::optional<std::string> username;
  std::optional<std::string> source;
};

// The read-back result (page-scripts/profile_read_back.js, page_scripts::profile_read_back): a profile
// object, the same encoded once more as a JSON string, or any value that converts (repeated keys: the
// last counts). Null, a text over read_back_cap and anything else give none.
std::optional<ScrapedProfile> read_scraped_profile(std::string_view json_text);

// A page's names are stored at most this long (UTF-16 code units), the profile reader's own cut,
// whatever a page that replaced the reader hands over. The read-back measures the record in the page
// and lets no more than 4096 UTF-16 units of it cross; a text longer than read_back_cap bytes (six for
// each of those units at the most, as JSON escapes them) is not even read.
inline constexpr std::size_t name_cap_units = 64;
inline constexpr std::size_t read_back_cap = std::size_t{32} << 10;

// A name trimmed of white space and cut to name_cap_units (then trimmed again); empty counts as none.
std::optional<std::string> cleaned_name(const std::optional<std::string>& name);

// Applies one page's names to the account: a trimmed non-empty nickname replaces a different one; a
// trimmed non-empty user name fills only an absent or empty one. True when something changed.
bool merge_profile(AccountConfig& account, const ScrapedProfile& profile);

}  // namespace talv::accounts
