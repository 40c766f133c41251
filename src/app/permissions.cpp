/*
 * Keeps the bridge's permissions and grants as constant tables and decides admission over them. A
 * grant ties a label pattern, a local-pages flag and URL patterns for remote pages to permission
 * names, and each permission names the commands it allows. caller_at precomputes one address bit
 * per grant, and admitted then checks the command, the label and the page kind against each grant.
 * grantable_names lists what any page of a label could reach.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <array>

#include "core/json.hpp"

namespace talv::app {
namespace {

using namespace std::string_view_literals;

constexpr std::array main_app{
    "list_accounts"sv, "save_account"sv, "delete_account"sv, "select_account"sv, "reload_account"sv,
    "clear_account_cache"sv, "set_drawer_open"sv, "send_quick_reply"sv, "preview_account_hardening"sv,
    "sync_account_profiles"sv, "check_proxy_connectivity"sv, "diagnose_proxy"sv, "fetch_app_config"sv,
    "detect_network_env"sv, "resolve_default_proxy_for_new_account"sv, "list_platforms"sv, "get_platform"sv,
    "get_translation_settings"sv, "get_runtime_config"sv, "set_translation_settings"sv, "translate_text"sv,
    "register"sv, "login"sv, "check_auth"sv, "logout"sv, "send_email_code"sv, "reset_password"sv,
    "change_password"sv, "check_for_update"sv, "install_update"sv, "relaunch"sv,
};
constexpr std::array session_translate{"translate_text"sv, "get_runtime_config"sv};

// The shell's own facilities, as far as this shell offers them.
constexpr std::array shell_events{"plugin:event|emit"sv, "plugin:event|emit_to"sv, "plugin:event|listen"sv,
                                  "plugin:event|unlisten"sv};
constexpr std::array shell_dialog{"plugin:dialog|message"sv};
constexpr std::array shell_opener{"plugin:opener|open_url"sv};
constexpr std::array shell_process{"plugin:process|exit"sv, "plugin:process|restart"sv};
// Hides the shown session view while the main window's page draws a menu or dialog over it.
constexpr std::array shell_sessions_covered{"plugin:window|set_sessions_covered"sv};

constexpr std::array permission_list{
    Permission{"allow-main-app", main_app},
    Permission{"allow-session-translate", session_translate},
    Permission{"event:default", shell_events},
    Permission{"dialog:default", shell_dialog},
    Permission{"opener:default", shell_opener},
    Permission{"process:default", shell_process},
    Permission{"window:sessions-covered", shell_sessions_covered},
};

// With no URL patterns, the main window grant never sets an address bit and admits only local
// pages.
constexpr std::array<std::string_view, 0> no_urls{};
constexpr std::array session_urls{"http://*/*"sv, "https://*/*"sv};
constexpr std::array main_permissions{"allow-main-app"sv, "event:default"sv, "dialog:default"sv, "opener:default"sv,
                                      "process:default"sv, "window:sessions-covered"sv};
constexpr std::array session_permissions{"allow-session-translate"sv};

constexpr std::array grant_list{
    Grant{"main window", "main", true, no_urls, main_permissions},
    Grant{"sessions", "session-*", true, session_urls, session_permissions},
};

// A permission name missing from the table yields nullptr, and allows and grantable_names skip it.
const Permission* find_permission(std::string_view name) {
  for (const auto& p : permission_list)
    if (p.name == name) return &p;
  return nullptr;
}

bool allows(const Grant& grant, std::string_view command) {
  for (auto name : grant.permissions) {
    const Permission* p = find_permission(name);
    if (!p) continue;
    for (auto allowed : p->allow)
      if (allowed == command) return true;
  }
  return false;
}

// A local page passes on the grant's flag alone. A remote page passes only if bit index of its
// marks is set, and any other page kind is refused.
bool admits_page(const Grant& grant, std::size_t index, const platform::Caller& caller) {
  if (caller.page == platform::PageKind::local) return grant.local_pages;
  if (caller.page != platform::PageKind::remote) return false;
  return (caller.address_marks >> index) & 1;
}

}  // namespace

std::span<const Permission> permissions() { return permission_list; }
std::span<const Grant> grants() { return grant_list; }

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for addresses of any length.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

static_assert(grant_list.size() <= 64, "one bit of a caller's address marks per grant");

std::uint64_t address_marks(std::string_view label, std::string_view uri) {
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i < grant_list.size(); ++i) {
    const Grant& grant = grant_list[i];
    if (!glob_match(grant.label_pattern, label)) continue;
    for (auto pattern : grant.url_patterns) {
      if (glob_match(pattern, uri)) {
        marks |= std::uint64_t{1} << i;
        break;
      }
    }
  }
  return marks;
}

platform::Caller caller_at(std::string label, std::string_view uri, platform::PageKind page) {
  // Marks are taken from caller.label because the label parameter has already been moved from.
  platform::Caller caller{std::move(label), page, 0};
  caller.address_marks = address_marks(caller.label, uri);
  return caller;
}

bool admitted(std::string_view command, const platform::Caller& caller) {
  for (std::size_t i = 0; i < grant_list.size(); ++i) {
    const Grant& grant = grant_list[i];
    // A single grant must satisfy all three checks. From a remote page in "session-2",
    // "translate_text" passes through the sessions grant, but "login" fails.
    if (allows(grant, command) && glob_match(grant.label_pattern, caller.label) && admits_page(grant, i, caller))
      return true;
  }
  return false;
}

std::vector<std::string> grantable_names(std::string_view label) {
  std::vector<std::string> names;
  for (const auto& grant : grant_list) {
    if (!glob_match(grant.label_pattern, label)) continue;
    for (auto permission : grant.permissions) {
      const Permission* p = find_permission(permission);
      if (!p) continue;
      for (auto command : p->allow)
        if (std::find(names.begin(), names.end(), command) == names.end()) names.emplace_back(command);
    }
  }
  return names;
}

std::string refusal_text(std::string_view command) {
  return "Command " + json::quoted_in_error(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + json::quoted_in_error(command) + " not found"; }

}  // namespace talv::app
