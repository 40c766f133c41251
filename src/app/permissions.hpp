#pragma once
// The permission lists of the command bridge, as data, and the admission check over them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller.hpp"

namespace talv::app {

struct Permission {
  std::string_view name;
  std::span<const std::string_view> allow;
};

struct Grant {
  std::string_view name;
  std::string_view label_pattern;  // "*" stands for any run of characters
  bool local_pages;
  std::span<const std::string_view> url_patterns;  // remote pages admitted by address
  std::span<const std::string_view> permissions;
};

std::span<const Permission> permissions();
std::span<const Grant> grants();

// "*" matches any run of characters (none included); everything else byte for byte.
bool glob_match(std::string_view pattern, std::string_view text);

// Which grants' address patterns the address of a view with this label matches (bit i: grant i).
std::uint64_t address_marks(std::string_view label, std::string_view uri);
// A caller as the bridge makes it for a view at `uri` of that kind.
platform::Caller caller_at(std::string label, std::string_view uri, platform::PageKind page);

// True when some grant gives the caller a permission that allows `command`.
bool admitted(std::string_view command, const platform::Caller& caller);

// Every command that some page of the web view with this label could be admitted for, each once.
std::vector<std::string> grantable_names(std::string_view label);

std::string refusal_text(std::string_view command);   // "Command X not allowed by ACL"
std::string not_found_text(std::string_view command);  // "Command X not found"

}  // namespace talv::app
