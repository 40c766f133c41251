/*
 * Creates top-level windows, each holding a GtkOverlay whose main child is a web view, and
 * registers both under the config's label. Per-window state hangs on the GTK objects as object
 * data: the label, the last content size reported and the size last asked for. Each child placed
 * in the main overlay carries its own bounds, which child_position_cb reads whenever GTK lays the
 * overlay out. GTK signals become WindowEventKind events for the one handler set by
 * set_window_event_handler, and the remaining functions look a WindowId up in the registry,
 * returning false or nothing when it is not there.
 */
#include "platform/window.hpp"

#include <cmath>

#include "platform/gtk_views.hpp"

namespace talv::platform {
namespace {

// One handler for every window; until it is set, resize and scale events go unreported.
WindowEventHandler window_handler;
// Set only by create_window for the window labelled main; add_child_view does nothing before then.
GtkOverlay* main_host = nullptr;

constexpr const char* label_key = "talv-label";
constexpr const char* bounds_key = "talv-bounds";
constexpr const char* last_size_key = "talv-last-size";
constexpr const char* requested_size_key = "talv-requested-size";

std::string label_of(GtkWidget* window) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), label_key));
  return label ? label : "";
}

// Without a handler FALSE is returned and GTK goes on to close the window; otherwise the handler's
// answer decides.
gboolean delete_event_cb(GtkWidget* window, GdkEvent*, gpointer) {
  // TRUE keeps the window (and every view inside it) alive.
  return window_handler && window_handler(label_of(window), WindowEventKind::close_requested) ? TRUE : FALSE;
}

// A resize is reported once the content has its new allocation: the session layout measures the
// content, which still has the old size while the window's configure event is delivered. The report
// waits for an idle turn so the handler can move children outside the allocation pass.
void content_allocated_cb(GtkWidget*, GdkRectangle* allocation, gpointer window) {
  // last_size_key starts at the config's size, so a first allocation equal to it reports nothing;
  // 800x600 then 800x640 reports once.
  auto* last = static_cast<Rect*>(g_object_get_data(G_OBJECT(window), last_size_key));
  if (!last || (last->width == allocation->width && last->height == allocation->height)) return;
  last->width = allocation->width;
  last->height = allocation->height;
  // The label is copied so the idle callback needs no pointer to the window, which may be gone by
  // then; g_free releases the copy after the one run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer label) -> gboolean {
        if (window_handler) window_handler(static_cast<const char*>(label), WindowEventKind::resized);
        return G_SOURCE_REMOVE;
      },
      g_strdup(label_of(GTK_WIDGET(window)).c_str()), g_free);
}

void scale_changed_cb(GtkWidget* window, GParamSpec*, gpointer) {
  if (window_handler) window_handler(label_of(window), WindowEventKind::scale_changed);
}

// Children without bounds_key data keep GTK's own placement; width and height are raised to at
// least 1, so 0x0 bounds still get a 1x1 allocation.
gboolean child_position_cb(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  auto* bounds = static_cast<Rect*>(g_object_get_data(G_OBJECT(child), bounds_key));
  if (!bounds) return FALSE;
  allocation->x = bounds->x;
  allocation->y = bounds->y;
  allocation->width = std::max(1, bounds->width);
  allocation->height = std::max(1, bounds->height);
  return TRUE;
}

// Returns a new reference the caller owns, or null when the bytes are not a whole image; the
// pixbuf belongs to the loader, hence the extra ref before the loader is released.
GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  GdkPixbuf* pixbuf = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // once, after a failed write too
  if (written && closed && (pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// Every size goes to the window manager in _NET_WM_ICON, which taskbars and switchers read; GTK drops
// a picture of 512 px or more there, so the set stops below it.
void set_icons(GtkWindow* window, const std::vector<std::span<const unsigned char>>& pngs) {
  GList* list = nullptr;
  // Empty spans and pictures that fail to decode are skipped; if none decode, the window's icon is
  // left as it was.
  for (auto png : pngs)
    if (GdkPixbuf* pixbuf = png.empty() ? nullptr : decode_png(png)) list = g_list_append(list, pixbuf);
  if (!list) return;
  gtk_window_set_icon_list(window, list);
  // gtk_window_set_icon_list takes its own references, so the list and the pixbufs made here are
  // released.
  g_list_free_full(list, g_object_unref);
}

// WebKit zooms every page by the screen's font resolution over 96 dpi, which is where GNOME's Large
// Text, text-scaling-factor, Xft.dpi and GDK_DPI_SCALE all end up. The main page's strips are sized
// in logical pixels for the session view placed beside them, so that page undoes the zoom and is
// drawn at 1.0; session pages keep it.
void keep_page_unzoomed(WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  // At 144 dpi the zoom is 96/144, about 0.667, cancelling WebKit's 1.5 scale; no screen, or GDK's
  // -1 for an unset resolution, leaves the zoom at 1.0.
  webkit_web_view_set_zoom_level(view, resolution > 0 ? 96.0 / resolution : 1.0);
}

// Reapplies the undo whenever the screen's resolution changes, so the main page stays at 1.0.
void resolution_changed_cb(GdkScreen*, GParamSpec*, gpointer view) { keep_page_unzoomed(WEBKIT_WEB_VIEW(view)); }

}  // namespace

void set_window_event_handler(WindowEventHandler handler) { window_handler = std::move(handler); }

Result<WindowId> create_window(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("cannot create the window " + config.label);
  g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(config.label.c_str()), g_free);
  // Seeded with the requested size, so a first allocation at the default size sends no resized
  // event.
  g_object_set_data_full(G_OBJECT(window), last_size_key, new Rect{0, 0, config.width, config.height},
                         [](gpointer p) { delete static_cast<Rect*>(p); });
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  // Only the minimum is set; with GDK_HINT_MIN_SIZE alone the other hint fields are ignored.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_icons(GTK_WINDOW(window), config.icon_pngs);

  GtkWidget* overlay = gtk_overlay_new();
  // Places each overlay child by its bounds_key data; the web view added with gtk_container_add is
  // the overlay's main child and fills it instead.
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  // The main window shows only the program's own local pages: no page cache, no web-browser caches.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* manager = new_bridged_content_manager(config.label, ViewRole::main);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  // The new view holds the content manager, so the local reference is dropped at once.
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  connect_page_functions(view, ViewRole::main);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  keep_page_unzoomed(view);
  // Connected with the view as the object, so the connection goes when the view is finalized and
  // the callback never sees a freed view.
  g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(view)), "notify::resolution",
                          G_CALLBACK(resolution_changed_cb), view, GConnectFlags(0));

  WindowId id = register_window(config.label, GTK_WINDOW(window));
  // Registered under the window's own label with own_window true, marking the view as the window's
  // content rather than a child.
  register_web_view(config.label, view, id, true);
  // Only the window labelled main hosts child views; any other label leaves main_host as it was.
  if (config.label == "main") main_host = GTK_OVERLAY(overlay);

  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), nullptr);
  // Runs after the overlay's own handler, so the content already has its new size when the report
  // is queued.
  g_signal_connect_after(overlay, "size-allocate", G_CALLBACK(content_allocated_cb), window);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(scale_changed_cb), nullptr);

  webkit_web_view_load_uri(view, config.url.c_str());
  gtk_widget_show_all(window);
  return id;
}

GtkOverlay* main_content_host() { return main_host; }

void add_child_view(GtkWidget* child, Rect bounds) {
  if (!main_host) return;
  // Stored before the child is added, so the first layout pass already finds its bounds.
  g_object_set_data_full(G_OBJECT(child), bounds_key, new Rect(bounds), [](gpointer p) { delete static_cast<Rect*>(p); });
  gtk_overlay_add_overlay(main_host, child);
}

void set_child_bounds(GtkWidget* child, Rect bounds) {
  // Replacing the data frees the previous Rect; the queued resize makes the overlay consult
  // child_position_cb again.
  g_object_set_data_full(G_OBJECT(child), bounds_key, new Rect(bounds), [](gpointer p) { delete static_cast<Rect*>(p); });
  gtk_widget_queue_resize(child);
}

std::optional<MonitorInfo> window_monitor(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow yet, so the primary monitor stands in, then monitor 0
  // when the display names no primary.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  return MonitorInfo{double(geometry.width), double(geometry.height), double(gdk_monitor_get_scale_factor(monitor))};
}

bool set_min_size(WindowId id, int width, int height) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  return true;
}

bool set_size(WindowId id, int width, int height) {
  GtkWindow* window = gtk_window(id);
  if (!window || width <= 0 || height <= 0) return false;
  // Remembered so center_window can use this size before the window manager has applied it.
  g_object_set_data_full(G_OBJECT(window), requested_size_key, new Rect{0, 0, width, height},
                         [](gpointer p) { delete static_cast<Rect*>(p); });
  gtk_window_resize(window, width, height);
  return true;
}

bool center_window(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) return false;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  // The size just asked for: the window manager may not have confirmed it yet.
  if (auto* requested = static_cast<Rect*>(g_object_get_data(G_OBJECT(window), requested_size_key))) {
    width = requested->width;
    height = requested->height;
  } else {
    gtk_window_get_size(window, &width, &height);
  }
  // A 1920x1040 work area at (0,40) and an 800x600 window put the window at (560, 260).
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return true;
}

bool show_window(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  gtk_widget_show(GTK_WIDGET(window));
  return true;
}

bool hide_window(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  gtk_widget_hide(GTK_WIDGET(window));
  return true;
}

bool unminimize_window(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  gtk_window_deiconify(window);
  return true;
}

bool focus_window(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return false;
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  return true;
}

bool window_visible(WindowId id) {
  GtkWindow* window = gtk_window(id);
  return window && gtk_widget_get_visible(GTK_WIDGET(window));
}

std::optional<ClientArea> client_area(WindowId id) {
  GtkWindow* window = gtk_window(id);
  if (!window) return std::nullopt;
  // Measures the window's child, the overlay holding the page, so the area is what the content
  // gets; the window itself stands in when it has no child.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* measured = child ? child : GTK_WIDGET(window);
  return ClientArea{gtk_widget_get_allocated_width(measured), gtk_widget_get_allocated_height(measured),
                    double(gtk_widget_get_scale_factor(measured))};
}

}  // namespace talv::platform
