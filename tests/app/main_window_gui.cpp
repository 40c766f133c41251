// The main window as the shell first shows it, before set-up sizes it to the monitor.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/builtin_config.hpp"
#include "app/main_window_config.hpp"
#include "platform/gtk_views.hpp"
#include "platform/session_test_support.hpp"
#include "platform/window.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace talv::app {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

TEST(MainWindow, IsFirstShownAtItsConfiguredLogicalSizeWithItsMinimum) {
  platform::WindowConfig config = main_window_config(builtin_config, false);
  // Its own label and an empty page: the test program's other suites own "main" and the UI.
  config.label = "first-shown";
  config.url = "about:blank";
  auto made = platform::create_window(config);
  ASSERT_TRUE(made.has_value()) << made.error();
  GtkWidget* window = GTK_WIDGET(platform::gtk_window(*made));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); })) << "the window was never shown";

  GdkWindow* gdk = gtk_widget_get_window(window);
  int scale = gdk_window_get_scale_factor(gdk);
  int width = 0, height = 0;
  ASSERT_TRUE(pump_until([&] {
    gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
    return width == 960 && height == 720;
  })) << "first shown at " << width << " by " << height << " (logical, scale " << scale << ")";

  // The X server holds the physical size: logical times the scale factor.
  Window xid = gdk_x11_window_get_xid(gdk);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk)), xid, &attributes));
  EXPECT_EQ(attributes.width, 960 * scale);
  EXPECT_EQ(attributes.height, 720 * scale);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk)), xid, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 720 * scale);
  EXPECT_EQ(hints.min_height, 480 * scale);
  platform::hide_window(*made);
}

// WebKit would zoom the page by the font resolution (Large Text, Xft.dpi, GDK_DPI_SCALE); the main
// page keeps one CSS pixel to a logical pixel, also when the resolution changes while it runs.
TEST(MainWindow, ItsPageStaysAtOneCssPixelPerLogicalPixelWhateverTheTextScale) {
  platform::WindowConfig config = main_window_config(builtin_config, false);
  config.label = "text-scale";
  config.url = "about:blank";
  auto made = platform::create_window(config);
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto view = platform::find_view("text-scale")->view;
  GtkWidget* widget = GTK_WIDGET(platform::web_view(view));
  GtkSettings* settings = gtk_settings_get_default();
  gint original = 0;
  g_object_get(settings, "gtk-xft-dpi", &original, nullptr);
  for (int dpi : {120, 144, 96}) {
    SCOPED_TRACE(dpi);
    g_object_set(settings, "gtk-xft-dpi", dpi * 1024, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(widget) > 100; }));
    const std::string want = std::to_string(gtk_widget_get_allocated_width(widget));
    EXPECT_TRUE(testing_support::eventually(view, "window.innerWidth", want))
        << "innerWidth " << testing_support::eval(view, "window.innerWidth").value_or("?") << ", view " << want;
  }
  g_object_set(settings, "gtk-xft-dpi", original, nullptr);
  platform::hide_window(*made);
}

}  // namespace
}  // namespace talv::app
