#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "commands/relay/relay_handle.hpp"
#include "core/translation_settings.hpp"

namespace talv {

// The one application state. Each changing field has its own mutex, held only while the field is
// copied or changed; where two are held, `open_sessions` comes before `active_account`.
struct AppState {
  explicit AppState(std::filesystem::path dir, TranslationSettings settings = {})
      : data_dir(std::move(dir)), translation_settings(std::move(settings)) {}

  const std::filesystem::path data_dir;

  std::mutex open_sessions_lock;
  std::unordered_map<std::string, std::string> open_sessions;  // account id -> web-view label

  std::mutex active_account_lock;
  std::optional<std::string> active_account;

  std::mutex translation_settings_lock;
  TranslationSettings translation_settings;

  std::mutex relays_lock;
  std::unordered_map<std::string, RelayHandle> relays;  // account id -> stop signal

  std::mutex drawer_open_lock;
  bool drawer_open = false;
};

// Set by the tray's quit entry just before it asks to exit; lets an exit without a code through.
inline std::atomic<bool> quitting{false};

}  // namespace talv
