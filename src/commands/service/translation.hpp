#pragma once
// Translation settings (held in AppState, written to settings.json, mirrored into session pages)
// and translation requests to the talvenor service.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/translation_settings.hpp"

namespace talv::service {

inline constexpr const char* kUnauthorized = "unauthorized";

// {"enabled":false,"sourceLang":"auto","targetLang":"zh-CN"}
std::string translation_settings_to_json(const TranslationSettings& s);
json::Value translation_settings_to_value(const TranslationSettings& s);
// The command argument: all three keys required, other keys ignored.
Result<TranslationSettings> translation_settings_from_value(const json::Value& v);

// Evaluates a script in the session view with that label, when it still exists; failures ignored.
using PagePush = std::function<void(const std::string& label, const std::string& script)>;
void push_to_session_view(const std::string& label, const std::string& script);

Result<TranslationSettings> get_translation_settings(AppState& state, std::string_view caller_label);
TranslationSettings get_runtime_config(AppState& state);
// File first, then the open pages, then AppState; a failed write touches neither.
Result<void> set_translation_settings(AppState& state, std::string_view caller_label, const TranslationSettings& settings,
                                      const PagePush& push = push_to_session_view);

boost::asio::awaitable<Result<std::string>> translate_text(AppState& state, std::string text,
                                                           std::optional<std::string> sourceLang,
                                                           std::optional<std::string> targetLang);

}  // namespace talv::service
