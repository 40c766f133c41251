// A session view that grows (the drawer closing, the window widening) shows, in the area it gains,
// what was there before or its page once drawn, never the black of a frame WebKit has not drawn yet.
// The screen's own pixels are read at every frame the window paints, and between frames too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "commands/accounts/session_identity.hpp"
#include "commands/accounts/session_open.hpp"
#include "platform/gtk_views.hpp"
#include "platform/view_growth.hpp"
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

// Whether the sampler's column shows only the main window's page (none of the view's, no black)
// within a few seconds.
bool shows_main_page_soon(const Sampler& where) {
  return pump_until(
      [&] {
        const auto c = read_column(where.toplevel, where.x, where.y, where.height);
        return c.total > 0 && c.page == 0 && c.black == 0;
      },
      10s);
}

// The account's session on its fixture page, painted one flat colour and shown in the main window
// (at one device pixel per pixel, so the screen reads as laid out).
platform::ViewId show_flat_view(SessionState& s, const std::string& id) {
  auto opened = run_task(open_session(*s.state, fixture_account(id, "/" + id)));
  if (!opened) throw std::runtime_error(id + ": " + opened.error());
  const auto view = platform::find_view(session_label(id))->view;
  if (!eventually(view, "location.pathname + ' ' + document.readyState", "\"/" + id + " complete\""))
    throw std::runtime_error(id + ": the page did not load");
  if (!eval(view, "document.documentElement.style.background = 'rgb(40, 90, 200)'; true"))
    throw std::runtime_error(id + ": the page could not be painted");
  if (!platform::show_view(view)) throw std::runtime_error(id + ": the view was not shown");
  return view;
}

TEST(SessionViewGrowth, TheAreaAGrowingViewGainsNeverShowsBlack) {
  use_own_display();
  SessionState s;
  const auto view = show_flat_view(s, "grows");
  const auto main = session_world().main;
  GtkWidget* toplevel = GTK_WIDGET(platform::gtk_window(main));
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
    ASSERT_TRUE(shows_main_page_soon(sampler));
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

// What the main window's page learns from set_drawer_open, and what the screen showed by the time
// the page could act on it: the reply leaves during a frame of the window, and whatever the page draws
// in answer reaches the screen in a later one, so the screen is read once the current dispatch is done.
struct DrawerReply {
  bool answered = false;
  bool null = false;
  std::chrono::steady_clock::time_point at;
  bool read = false;
  Column seen;
};

struct ColumnRead {
  std::shared_ptr<DrawerReply> reply;
  Sampler where;
};

gboolean read_after_reply_cb(gpointer data) {
  auto* r = static_cast<ColumnRead*>(data);
  r->reply->seen = read_column(r->where.toplevel, r->where.x, r->where.y, r->where.height);
  r->reply->read = true;
  delete r;
  return G_SOURCE_REMOVE;
}

std::shared_ptr<DrawerReply> send_set_drawer_open(AppState& state, bool open, const Sampler& where) {
  auto reply = std::make_shared<DrawerReply>();
  platform::Call call;
  call.name = "set_drawer_open";
  call.args = json::Value::object();
  call.args["open"] = open;
  call.caller = platform::Caller{"main", platform::PageKind::local, 0};
  call.answer = [reply, where](Result<json::Value> result) {
    reply->answered = true;
    reply->null = result && result->is_null();
    reply->at = std::chrono::steady_clock::now();
    g_idle_add(read_after_reply_cb, new ColumnRead{reply, where});
  };
  EXPECT_TRUE(app::invoke_handler(state, call));
  return reply;
}

// Closing the drawer grows the session view by 182 px; the page draws the drawer closed when
// set_drawer_open answers, so the answer waits until the area the view gained shows its page: an
// earlier one lets the page uncover a band of the main window's page between the two.
TEST(SessionViewGrowth, SetDrawerOpenAnswersOnceTheAreaTheViewGainedShowsItsPage) {
  use_own_display();
  SessionState s;
  s.state->active_account = "drawer";
  const auto view = show_flat_view(s, "drawer");
  const auto main = session_world().main;
  GtkWidget* toplevel = GTK_WIDGET(platform::gtk_window(main));
  ASSERT_EQ(platform::window_scale_factor(main).value_or(1), 1.0);

  Sampler gained{toplevel, 0, 0, 0, {}};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto opened = send_set_drawer_open(*s.state, true, gained);
    ASSERT_TRUE(pump_until([&] { return opened->answered; }, 10s));
    const auto open_rect = *platform::session_view_bounds(view);
    gained = Sampler{toplevel, open_rect.x + 400, int(open_rect.y + open_rect.h), 182, {}};
    // The view has shrunk: the area below it shows the main window's page.
    ASSERT_TRUE(shows_main_page_soon(gained));
    pump_for(100ms);

    const auto sent = std::chrono::steady_clock::now();
    auto closed = send_set_drawer_open(*s.state, false, gained);
    EXPECT_EQ(platform::session_view_bounds(view)->h, open_rect.h + 182);
    ASSERT_TRUE(pump_until([&] { return closed->read; }, 10s));
    EXPECT_TRUE(closed->null);
    // A web process that has not drawn within the growth's wait (a machine too busy for it) gets the
    // band shown anyway, by design; only an answer sent before that wait ran out must find it drawn.
    if (closed->at - sent >= platform::growth_wait_limit) continue;
    EXPECT_EQ(closed->seen.page, closed->seen.total)
        << "when set_drawer_open answered, " << closed->seen.page << " of " << closed->seen.total
        << " pixels of the area the view gained showed its page, " << closed->seen.black << " black";
  }

  // A page too busy to draw holds the answer no longer than the growth's own bounded wait.
  auto reopened = send_set_drawer_open(*s.state, true, gained);
  ASSERT_TRUE(pump_until([&] { return reopened->answered; }, 10s));
  pump_for(100ms);
  ASSERT_TRUE(platform::evaluate_script(view, "{ const end = Date.now() + 5000; while (Date.now() < end); }"));
  pump_for(100ms);
  const auto sent = std::chrono::steady_clock::now();
  auto stalled = send_set_drawer_open(*s.state, false, gained);
  ASSERT_TRUE(pump_until([&] { return stalled->answered; }, 10s));
  EXPECT_TRUE(stalled->null);
  EXPECT_LT(stalled->at - sent, 3s) << "set_drawer_open waited for a page that could not draw";
  close_all_sessions(*s.state);
}

}  // namespace
}  // namespace talv::accounts
