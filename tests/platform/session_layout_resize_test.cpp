// The session area follows the main window: a resize lays the active view out again at the new
// size, with the drawer open or closed, while the other views stay parked.
#include <gtest/gtest.h>

#include "commands/accounts/session_layout.hpp"
#include "commands/accounts/session_open.hpp"
#include "commands/accounts/session_rect.hpp"
#include "platform/window.hpp"
#include "session_test_support.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;

platform::PhysicalRect physical(const SessionRect& r) { return {r.x, r.y, r.w, r.h}; }

TEST(SessionLayout, ResizesAndTheDrawerMoveTheActiveViewAndKeepTheOthersParked) {
  SessionState s;
  const auto main = session_world().main;
  for (const char* id : {"size-a", "size-b"}) {
    AccountConfig a;
    a.id = id;
    a.name = id;
    a.url = session_world().site.url("/");
    ASSERT_TRUE(run_task(open_session(*s.state, a)));
  }
  const auto a = platform::find_view(session_label("size-a"))->view;
  const auto b = platform::find_view(session_label("size-b"))->view;
  s.state->active_account = "size-a";
  ASSERT_TRUE(platform::show_view(a));
  // What the program does with the main window's resize events.
  platform::set_window_event_handler([&](std::string_view label, platform::WindowEventKind kind) {
    if (label == "main" && kind != platform::WindowEventKind::close_requested) apply_session_visibility(*s.state);
    return false;
  });
  apply_session_visibility(*s.state);

  const double scale = platform::window_scale_factor(main).value_or(1);
  struct Step {
    int w, h;
    bool drawer;
  };
  for (const auto& step : {Step{800, 600, false}, Step{1200, 820, false}, Step{1200, 820, true}, Step{700, 500, true},
                           Step{960, 720, false}}) {
    SCOPED_TRACE(std::to_string(step.w) + "x" + std::to_string(step.h) + (step.drawer ? " drawer" : ""));
    ASSERT_TRUE(set_drawer_open(*s.state, step.drawer));
    ASSERT_TRUE(platform::set_size(main, step.w, step.h));
    const auto want = physical(compute_session_rect(scale, std::uint32_t(step.w * scale),
                                                    std::uint32_t(step.h * scale), step.drawer));
    // Only the window's own events move the view from here on.
    EXPECT_TRUE(pump_until([&] { return platform::session_view_bounds(a) == want; }, 5s))
        << "at " << platform::session_view_bounds(a)->w << "x" << platform::session_view_bounds(a)->h << " want "
        << want.w << "x" << want.h;
    EXPECT_TRUE(platform::session_view_visible(a));
    EXPECT_EQ(platform::session_view_bounds(b), physical(parked_rect));
    EXPECT_FALSE(platform::session_view_visible(b));
  }
  platform::set_window_event_handler(nullptr);
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
