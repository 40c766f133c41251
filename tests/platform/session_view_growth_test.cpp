// A session view that grows (the drawer closing, the window widening) shows, in the area it gains,
// what was there before or its page once drawn, never the black of a frame WebKit has not drawn yet.
// The screen's own pixels are read at every frame the window paints, and between frames too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_open.hpp"
#include "platform/gtk_views.hpp"
#include "session_test_support.hpp"
#include "support/private_x_server.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};
constexpr Rgb page_colour{40, 90, 200};

bool near(const guchar* p, Rgb c) { return std::abs(p[0] - c.r) <= 12 && std::abs(p[1] - c.g) <= 12 && std::abs(p[2] - c.b) <= 12; }

// A column of the screen inside the main window's client area, counted by what its pixels show.
struct Column {
  int black = 0;
  int page = 0;
  int total = 0;
};

Column read_column(GtkWidget* toplevel, int x, int y, int height) {
  Column out;
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window) return out;
  int left = 0;
  int top = 0;
  gdk_window_get_origin(window, &left, &top);
  // The root window's pixels: WebKit may draw into windows of its own that the toplevel's image lacks.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left + x, top + y, 1, height);
  if (!shot) return out;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
    const guchar* p = pixels + row * stride;
    ++out.total;
    if (near(p, Rgb{0, 0, 0})) ++out.black;
    if (near(p, page_colour)) ++out.page;
  }
  g_object_unref(shot);
  return out;
}

struct Sampler {
  GtkWidget* toplevel;
  int x, y, height;
  std::vector<Column> seen;
  void sample() { seen.push_back(read_column(toplevel, x, y, height)); }
};

void after_paint_cb(GdkFrameClock*, gpointer sampler) { static_cast<Sampler*>(sampler)->sample(); }

// The screen is read where the window stands, so no other test's window may cover it: the test takes
// an X server of its own when it is the first to open a display in its process, as under ctest.
void use_own_display() {
  if (gdk_display_get_default()) return;
  static test::PrivateXServer x;
  if (!x.display.empty()) setenv("DISPLAY", x.display.c_str(), 1);
}

TEST(SessionViewGrowth, TheAreaAGrowingViewGainsNeverShowsBlack) {
  use_own_display();
  SessionState s;
  const auto main = session_world().main;
  GtkWidget* toplevel = GTK_WIDGET(platform::gtk_window(main));
  ASSERT_TRUE(run_task(open_session(*s.state, fixture_account("grows", "/grows"))));
  const auto view = platform::find_view(session_label("grows"))->view;
  ASSERT_TRUE(eventually(view, "location.pathname + ' ' + document.readyState", "\"/grows complete\""));
  ASSERT_TRUE(eval(view, "document.documentElement.style.background = 'rgb(40, 90, 200)'; true"));
  ASSERT_TRUE(platform::show_view(view));
  ASSERT_EQ(platform::window_scale_factor(main).value_or(1), 1.0);

  // The view spans x 64..664; it grows from 300 to 520 px high, as the session area does when the
  // drawer closes, and the column read runs through the 220 px it gains.
  constexpr std::int32_t x = 64;
  constexpr std::uint32_t width = 600, short_height = 300, tall_height = 520;
  Sampler sampler{toplevel, x + 400, int(short_height), int(tall_height - short_height), {}};
  ASSERT_TRUE(platform::set_view_position(view, x, 0));
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(toplevel));
  const gulong hook = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint_cb), &sampler);

  // Growths are drawn by a race between the window and the web process, so there are several.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(platform::set_view_size(view, width, short_height));
    // Shrinking applies at once: the area shows the main window's page again.
    ASSERT_TRUE(pump_until(
        [&] {
          const auto c = read_column(toplevel, sampler.x, sampler.y, sampler.height);
          return c.total > 0 && c.page == 0 && c.black == 0;
        },
        10s));
    pump_for(100ms);
    sampler.seen.clear();
    ASSERT_TRUE(platform::set_view_size(view, width, tall_height));
    EXPECT_EQ(platform::session_view_bounds(view), (platform::PhysicalRect{x, 0, width, tall_height}));
    // Until the page shows in the whole area it gained, read between frames as well.
    const bool grown = pump_until(
        [&] {
          sampler.sample();
          return sampler.seen.back().page == sampler.seen.back().total;
        },
        10s);
    EXPECT_TRUE(grown) << "the page never showed in the area the view gained: " << sampler.seen.back().page << " of "
                       << sampler.seen.back().total << " page pixels, the page " << eval(view, "[innerWidth, innerHeight, getComputedStyle(document.documentElement).backgroundColor]").value_or("?");
    std::vector<int> black;
    for (const auto& c : sampler.seen)
      if (c.black > 0) black.push_back(c.black);
    EXPECT_EQ(black, std::vector<int>{}) << "black pixels of " << sampler.height << " in " << black.size() << " of "
                                         << sampler.seen.size() << " readings";
  }
  g_signal_handler_disconnect(clock, hook);
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
