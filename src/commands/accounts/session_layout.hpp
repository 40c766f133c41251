#pragma once
// Which window hosts the session views, where the shown one goes and how the others are parked.
// UI-thread only: tasks reach these through platform::ui_call.
#include <functional>
#include <optional>

#include "commands/accounts/session_rect.hpp"
#include "commands/app_state.hpp"
#include "core/result.hpp"
#include "platform/view_registry.hpp"

namespace talv::accounts {

inline constexpr std::string_view main_window_not_ready = "主窗口未就绪";

// The window of the active session's view, else of any open session's view, else "main", else the
// first window; none when there is no window at all. Holds open_sessions and active_account together.
std::optional<platform::WindowId> resolve_host_window(AppState& state);

Result<SessionRect> session_bounds(AppState& state);
Result<void> position_session(AppState& state, platform::ViewId view);

// Parks and hides every open session but the active one, then places the active one; failures inside
// are ignored. The active view is not shown here.
void apply_session_visibility(AppState& state);

// Command body: stores the drawer flag and lays the sessions out again.
Result<void> set_drawer_open(AppState& state, bool open);

// Calls done once the active session's view shows its last layout on screen (a view that grew, once
// it has drawn the area it gained, within a bounded wait); at once when no session view is shown.
void when_session_placed(AppState& state, std::move_only_function<void()> done);

}  // namespace talv::accounts
