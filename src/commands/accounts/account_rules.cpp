/*
 * Checks that an account address is an absolute http or https URL and picks new account ids that
 * do not collide with existing ones.
 */
#include "commands/accounts/account_rules.hpp"

#include <charconv>

#include "core/text.hpp"
#include "core/url.hpp"

namespace talv::accounts {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only ASCII capitals are folded, and the prefix is compared as given, so it must be
    // lowercase.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_account_address(std::string_view url) {
  // Parsing first rejects text that starts correctly but is not an absolute URL.
  if (!url::parse_absolute(url)) return false;
  const auto trimmed = text::trim(url);
  return starts_with_ignoring_case(trimmed, "http://") || starts_with_ignoring_case(trimmed, "https://");
}

std::string new_account_id(std::int64_t unix_ms, const std::vector<AccountConfig>& existing) {
  auto taken = [&](const std::string& id) {
    for (const auto& a : existing)
      if (a.id == id) return true;
    return false;
  };
  auto hex = [](std::uint64_t v) {
    char buf[17];
    // Seventeen bytes hold the 16 hex digits of any 64-bit value; base 16 gives lowercase digits
    // with no prefix.
    auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
    return std::string(buf, end);
  };
  auto value = static_cast<std::uint64_t>(unix_ms);
  std::string id = hex(value);
  while (taken(id)) id = hex(++value);
  return id;
}

}  // namespace talv::accounts
