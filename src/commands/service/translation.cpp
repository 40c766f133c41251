/*
 * Holds the translation settings and runs translation requests. Settings convert to and from JSON
 * objects, and only a caller labelled "main" may get or set them. Setting them writes
 * settings.json first, then pushes a config script into every open session page, then replaces the
 * copy in AppState under its lock. translate_text reads that copy and the stored token, posts the
 * trimmed text to /translate and checks the reply's "translation" string.
 */
#include "commands/service/translation.hpp"

#include <vector>

#include "commands/accounts/session_scripts.hpp"
#include "commands/service/auth_file.hpp"
#include "commands/service/service_exchange.hpp"
#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/status_text.hpp"
#include "core/text.hpp"
#include "platform/session_view.hpp"
#include "platform/view_registry.hpp"

namespace talv::service {

using namespace std::chrono_literals;

// Uses the same three keys that translation_settings_from_value requires, so a written
// settings.json reads back.
json::Value translation_settings_to_value(const TranslationSettings& s) {
  json::Value v = json::Value::object();
  v["enabled"] = s.enabled;
  v["sourceLang"] = s.sourceLang;
  v["targetLang"] = s.targetLang;
  return v;
}

std::string translation_settings_to_json(const TranslationSettings& s) { return json::compact(translation_settings_to_value(s)); }

Result<TranslationSettings> translation_settings_from_value(const json::Value& v) {
  // The static field table is built once, on the first call.
  static const json::Fields<TranslationSettings> fields{
      json::required_field("enabled", &TranslationSettings::enabled, json::read_bool),
      json::required_field("sourceLang", &TranslationSettings::sourceLang, json::read_string),
      json::required_field("targetLang", &TranslationSettings::targetLang, json::read_string),
  };
  return json::from_value(v, [](json::Node n) { return json::read_record<TranslationSettings>(n, "TranslationSettings", fields); });
}

// The view is looked up by label at push time, so a session closed after the labels were collected
// is skipped.
void push_to_session_view(const std::string& label, const std::string& script) {
  auto entry = platform::find_view(label);
  if (!entry) return;  // closed meanwhile
  // Where the translation script reads it; nothing of the evaluation crosses back.
  (void)platform::evaluate_in_program_world(entry->view, script);
}

Result<TranslationSettings> get_translation_settings(AppState& state, std::string_view caller_label) {
  if (caller_label != "main") return fail(kUnauthorized);
  return get_runtime_config(state);
}

TranslationSettings get_runtime_config(AppState& state) {
  // Returns a copy taken under the lock, so the caller never sees a half-written settings value.
  std::lock_guard g(state.translation_settings_lock);
  return state.translation_settings;
}

Result<void> set_translation_settings(AppState& state, std::string_view caller_label, const TranslationSettings& settings,
                                      const PagePush& push) {
  if (caller_label != "main") return fail(kUnauthorized);
  // Mode 0600 limits the file to its owner. A failed write returns before any page or the state is
  // touched.
  auto written = files::write_file_atomic(state.data_dir / "settings.json",
                                          json::pretty(translation_settings_to_value(settings)), 0600);
  if (!written) return fail(written.error());
  const std::string script = accounts::translate_config_script(settings);
  // Labels are copied under the lock and pushed outside it, so evaluating scripts in pages never
  // holds open_sessions_lock.
  std::vector<std::string> labels;
  {
    std::lock_guard g(state.open_sessions_lock);
    for (auto& [id, label] : state.open_sessions) labels.push_back(label);
  }
  for (auto& label : labels) push(label, script);
  // The state is updated last. While pages are being pushed, get_runtime_config still returns the
  // old settings.
  std::lock_guard g(state.translation_settings_lock);
  state.translation_settings = settings;
  return {};
}

boost::asio::awaitable<Result<std::string>> translate_text(AppState& state, std::string text,
                                                           std::optional<std::string> sourceLang,
                                                           std::optional<std::string> targetLang) {
  // Whitespace-only text fails here, before the settings or the token are read. The trimmed text
  // is what gets sent.
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) co_return fail("empty text");
  TranslationSettings settings = get_runtime_config(state);
  if (!settings.enabled) co_return fail("translation disabled");
  auto stored = read_token_or_key_error(state.data_dir);
  if (!stored) co_return fail(stored.error());
  auto token = std::move(*stored);
  if (!token) co_return fail("请先登录");
  // Only the source treats "auto" as absent. For example, an argument of "auto" with settings
  // source "en" sends "en", while a target argument is used whenever it is non-empty.
  std::string source = sourceLang && !sourceLang->empty() && *sourceLang != "auto" ? *sourceLang : settings.sourceLang;
  std::string target = targetLang && !targetLang->empty() ? *targetLang : settings.targetLang;

  ServiceCall call;
  call.method = "POST";
  call.path = "/translate";
  call.body = json::Value{{"sourceLang", std::move(source)}, {"targetLang", std::move(target)}, {"text", std::move(trimmed)}};
  call.token = std::move(token);
  call.limit = 60s;
  auto reply = co_await exchange(std::move(call), "翻译请求失败");
  if (!reply) co_return fail(reply.error());
  // Unlike the sign-in commands, the reply body is not searched for "error" or "msg"; it is quoted
  // whole after the status text.
  if (!is_success(*reply))
    co_return fail("翻译接口返回 " + status_text(reply->status) + ": " + json::quoted_in_error(body_text(*reply)));
  auto value = body_json(*reply);
  if (!value) co_return fail("翻译响应解析失败: " + value.error());
  if (!value->is_object()) co_return fail("翻译接口响应格式异常");
  auto translation = value->find("translation");
  if (translation == value->end() || !translation->is_string()) co_return fail("翻译接口响应格式异常");
  // A translation that trims to nothing counts as a failure.
  std::string result(text::trim(translation->get<std::string>()));
  if (result.empty()) co_return fail("翻译结果为空");
  co_return result;
}

}  // namespace talv::service
