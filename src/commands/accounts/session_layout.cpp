#include "commands/accounts/session_layout.hpp"

#include <string>
#include <vector>

#include "platform/session_view.hpp"

namespace talv::accounts {

std::optional<platform::WindowId> resolve_host_window(AppState& state) {
  // open_sessions first, then active_account; released in the opposite order.
  std::lock_guard sessions_lock(state.open_sessions_lock);
  std::lock_guard active_lock(state.active_account_lock);
  if (state.active_account) {
    if (auto it = state.open_sessions.find(*state.active_account); it != state.open_sessions.end()) {
      if (auto view = platform::find_view(it->second)) return view->window;
    }
  }
  for (const auto& [id, label] : state.open_sessions) {
    if (auto view = platform::find_view(label)) return view->window;
  }
  if (auto main = platform::find_window("main")) return main;
  auto windows = platform::all_windows();
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

Result<SessionRect> session_bounds(AppState& state) {
  auto host = resolve_host_window(state);
  if (!host) return fail(std::string(main_window_not_ready));
  const double scale = platform::window_scale_factor(*host).value_or(1.0);
  auto size = platform::window_inner_size(*host);
  if (!size) return fail(size.error());
  bool drawer;
  {
    std::lock_guard lock(state.drawer_open_lock);
    drawer = state.drawer_open;
  }
  return compute_session_rect(scale, size->first, size->second, drawer);
}

Result<void> position_session(AppState& state, platform::ViewId view) {
  auto rect = session_bounds(state);
  if (!rect) return fail(rect.error());
  if (auto moved = platform::set_view_position(view, rect->x, rect->y); !moved) return moved;
  return platform::set_view_size(view, rect->w, rect->h);
}

namespace {

struct SessionLabels {
  std::optional<std::string> active;
  std::vector<std::string> others;
};

SessionLabels session_labels(AppState& state) {
  SessionLabels out;
  std::lock_guard sessions_lock(state.open_sessions_lock);
  std::lock_guard active_lock(state.active_account_lock);
  if (state.active_account) {
    if (auto it = state.open_sessions.find(*state.active_account); it != state.open_sessions.end())
      out.active = it->second;
  }
  for (const auto& [id, label] : state.open_sessions)
    if (label != out.active) out.others.push_back(label);
  return out;
}

}  // namespace

void apply_session_visibility(AppState& state) {
  auto [active_label, others] = session_labels(state);
  for (const auto& label : others) {
    auto view = platform::find_view(label);
    if (!view) continue;
    // Each of the three is tried; a view that refuses one is still hidden by the others.
    (void)platform::set_view_position(view->view, parked_rect.x, parked_rect.y);
    (void)platform::set_view_size(view->view, parked_rect.w, parked_rect.h);
    (void)platform::hide_view(view->view);
  }
  if (active_label) {
    if (auto view = platform::find_view(*active_label)) (void)position_session(state, view->view);
  }
}

Result<void> set_drawer_open(AppState& state, bool open) {
  {
    std::lock_guard lock(state.drawer_open_lock);
    state.drawer_open = open;
  }
  apply_session_visibility(state);
  return {};
}

void when_session_placed(AppState& state, std::move_only_function<void()> done) {
  const auto active = session_labels(state).active;
  const auto view = active ? platform::find_view(*active) : std::nullopt;
  if (!view) {
    done();
    return;
  }
  platform::when_view_placed(view->view, std::move(done));
}

}  // namespace talv::accounts
