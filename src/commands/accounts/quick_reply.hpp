#pragma once
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "core/result.hpp"

namespace talv::accounts {

inline constexpr std::string_view session_not_open_error = "该账号尚未打开，请先选中账号";
inline constexpr std::string_view session_view_missing_error = "会话窗口不存在";

// Writes the phrase into the last visible text box of the page (a textarea is replaced, an editable
// div gets it at the caret); never sends. Called with the phrase as a JSON string and ");".
inline constexpr std::string_view quick_reply_snippet =
    "(function(text) {\n"
    "  var all = document.querySelectorAll('div[contenteditable=\"true\"], textarea');\n"
    "  var shown = [];\n"
    "  for (var i = 0; i < all.length; i++) {\n"
    "    if (all[i].offsetParent !== null && all[i].offsetHeight > 0) shown.push(all[i]);\n"
    "  }\n"
    "  var el = shown.pop();\n"
    "  if (!el) return;\n"
    "  el.focus();\n"
    "  if (el.tagName === 'TEXTAREA') {\n"
    "    el.value = text;\n"
    "    el.dispatchEvent(new Event('input', { bubbles: true }));\n"
    "  } else {\n"
    "    document.execCommand('insertText', false, text);\n"
    "  }\n"
    "})(";

// The script evaluated in the page for one phrase.
std::string quick_reply_script(std::string_view text);

// Command body (UI thread).
Result<void> send_quick_reply(AppState& state, const std::string& id, const std::string& text);

}  // namespace talv::accounts
