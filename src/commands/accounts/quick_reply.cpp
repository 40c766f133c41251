#include "commands/accounts/quick_reply.hpp"

#include "platform/session_view.hpp"

namespace talv::accounts {

Result<void> send_quick_reply(AppState& state, const std::string& id, const std::string& text) {
  std::string label;
  {
    std::lock_guard lock(state.open_sessions_lock);
    auto it = state.open_sessions.find(id);
    if (it == state.open_sessions.end()) return fail(std::string(session_not_open_error));
    label = it->second;
  }
  auto view = platform::find_view(label);
  if (!view) return fail(std::string(session_view_missing_error));
  return platform::evaluate_in_program_world(view->view, quick_reply_script(text));
}

}  // namespace talv::accounts
