#include "platform/tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

namespace talv::platform {
namespace {

struct Tray {
  std::string id;
  TrayBackend backend = TrayBackend::none;
  bool menu_on_left_click = false;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;
  GtkMenu* menu = nullptr;
  std::string pending_title;  // AppIndicator: held until the menu is attached
  std::string tooltip;
  std::vector<unsigned char> png;  // for an XEmbed icon made after the watcher went
  bool registered = false;         // AppIndicator: a watcher has taken the item
  std::function<void(const TrayEvent&)> handler;
};

std::map<std::uint64_t, GtkMenu*> menus;
std::uint64_t next_menu = 1;
std::function<void(std::string_view)> menu_handler;
std::unique_ptr<Tray> tray;  // the program has one tray icon

void menu_item_cb(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talv-item-id"));
  if (id && menu_handler) menu_handler(id);
}

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// The session bus the indicator and its menu share (GIO hands every caller the same connection),
// held for the whole run; null without one.
GDBusConnection* session_bus = nullptr;

bool status_notifier_watcher_present() {
  if (!session_bus) session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = session_bus;
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean present = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
  }
  return present;
}

// GIO writes D-Bus messages from a thread of its own. The answer to the menu click that quits the
// program is queued moments before the process ends; unflushed, the host gets no reply at all.
void flush_session_bus() {
  if (session_bus) g_dbus_connection_flush_sync(session_bus, nullptr, nullptr);
}

void pop_up_menu(GdkEvent* event) {
  if (tray && tray->menu) gtk_menu_popup_at_pointer(tray->menu, event);
}

gboolean status_press_cb(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  if (!tray) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    TrayEvent e{TrayEventKind::double_click,
                event->button == 1 ? MouseButton::left : event->button == 3 ? MouseButton::right : MouseButton::middle,
                false};
    if (tray->handler) tray->handler(e);
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    TrayEvent e{TrayEventKind::click,
                event->button == 1 ? MouseButton::left : event->button == 3 ? MouseButton::right : MouseButton::middle,
                false};
    if (tray->handler) tray->handler(e);
  }
  return TRUE;
}

gboolean status_release_cb(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  if (!tray) return FALSE;
  MouseButton button =
      event->button == 1 ? MouseButton::left : event->button == 3 ? MouseButton::right : MouseButton::middle;
  if (tray->handler) tray->handler(TrayEvent{TrayEventKind::click, button, true});
  if (button == MouseButton::right || (button == MouseButton::left && tray->menu_on_left_click))
    pop_up_menu(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// An XEmbed icon; it shows once a tray manager embeds it.
GtkStatusIcon* new_status_icon(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  // The icon's window takes the program's WM_CLASS (set_program_identity). Naming the icon as well
  // would unrealize and show again a window the tray may be embedding, and GDK then sees a map it
  // never froze updates for.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(loader);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(status_press_cb), nullptr);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(status_release_cb), nullptr);
  return icon;
}

void indicator_connection_cb(AppIndicator*, gboolean connected, gpointer) {
  if (tray) tray->registered = connected;
}

// A watcher may own its name a moment before it serves its object (status-notifier-watcher does),
// and AppIndicator, refused, falls back to its XEmbed icon and asks no more until the name changes
// hands again. While a watcher owns the name, ask again for a while.
constexpr guint registration_retry_ms = 500;
constexpr int registration_retries = 20;
guint registration_retry = 0;
int registration_retries_left = 0;

gboolean retry_registration_cb(gpointer) {
  if (!tray || !tray->indicator || tray->registered || --registration_retries_left < 0) {
    registration_retry = 0;
    return G_SOURCE_REMOVE;
  }
  gboolean watched = FALSE;  // a watcher owns the name
  g_object_get(tray->indicator, "connected", &watched, nullptr);
  if (!watched || !tray->status_icon) return G_SOURCE_CONTINUE;  // no watcher, or AppIndicator still asking
  // Setting a property makes AppIndicator check its connection and register again. The name is
  // copied: the setter replaces the string it came from.
  const char* current = app_indicator_get_icon(tray->indicator);
  const std::string icon = current ? current : "";
  g_object_set(tray->indicator, "icon-name", icon.c_str(), nullptr);
  return G_SOURCE_CONTINUE;
}

void watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  if (!tray || tray->registered) return;
  registration_retries_left = registration_retries;
  if (!registration_retry) registration_retry = g_timeout_add(registration_retry_ms, retry_registration_cb, nullptr);
}

// AppIndicator stands in for a watcher that is gone (or never answered) with an XEmbed icon of its
// own, drawn from an icon name; ours carries the picture, the tooltip and the clicks.
GtkStatusIcon* indicator_fallback_cb(AppIndicator*) {
  if (!tray || on_wayland()) return nullptr;
  tray->status_icon = new_status_icon(tray->png);
  if (!tray->tooltip.empty()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(tray->status_icon, tray->tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return tray->status_icon;
}

void indicator_unfallback_cb(AppIndicator*, GtkStatusIcon* icon) {
  if (tray && tray->status_icon == icon) tray->status_icon = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

// AppIndicator wants the picture as a file.
std::string write_icon_file(const std::string& id, std::span<const unsigned char> png) {
  std::string folder = instance_folder("com.talvenor.app");
  std::string path = folder + "/" + id + ".png";
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png.data()), static_cast<gssize>(png.size()),
                           nullptr))
    return "";
  return path;
}

}  // namespace

Result<MenuId> create_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail("cannot create a menu");
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) return fail("cannot create the menu item " + item.id);
    g_object_set_data_full(G_OBJECT(entry), "talv-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(menu_item_cb), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);
  MenuId id{next_menu++};
  menus[id.value] = GTK_MENU(menu);
  return id;
}

void set_menu_handler(std::function<void(std::string_view)> handler) { menu_handler = std::move(handler); }

void activate_menu_item(std::string_view item_id) {
  if (menu_handler) menu_handler(item_id);
}

Result<void> create_tray_icon(const std::string& id, std::span<const unsigned char> png, bool menu_on_left_click) {
  auto made = std::make_unique<Tray>();
  made->id = id;
  made->menu_on_left_click = menu_on_left_click;
  if (status_notifier_watcher_present()) {
    std::string icon = write_icon_file(id, png);
    made->indicator = app_indicator_new(id.c_str(), icon.empty() ? "application-x-executable" : icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    made->backend = TrayBackend::status_notifier;
    made->png.assign(png.begin(), png.end());
    // The program has one indicator, so changing its class changes only it.
    AppIndicatorClass* klass = APP_INDICATOR_GET_CLASS(made->indicator);
    klass->fallback = indicator_fallback_cb;
    klass->unfallback = indicator_unfallback_cb;
    g_signal_connect(made->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(indicator_connection_cb),
                     nullptr);
    g_bus_watch_name_on_connection(session_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   watcher_appeared_cb, nullptr, nullptr, nullptr);
    add_cleanup(flush_session_bus);
  } else if (on_wayland()) {
    // An XEmbed icon needs an X server; on Wayland it would never show.
    return fail("no StatusNotifier host on this Wayland display: no tray icon");
  } else {
    made->status_icon = new_status_icon(png);
    made->backend = TrayBackend::xembed;
  }
  tray = std::move(made);
  return {};
}

bool tray_icon_exists(std::string_view id) { return tray && tray->id == id; }

bool tray_shown() {
  if (!tray) return false;
  if (tray->registered) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return tray->status_icon && gtk_status_icon_is_embedded(tray->status_icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

TrayBackend tray_backend() { return tray ? tray->backend : TrayBackend::none; }

Result<void> set_tray_tooltip(std::string_view id, const std::string& text) {
  if (!tray_icon_exists(id)) return fail("no tray icon " + std::string(id));
  tray->tooltip = text;
  if (tray->status_icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(tray->status_icon, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (!tray->indicator) return {};
  // StatusNotifier items through AppIndicator carry no tooltip; the title is the closest.
  // AppIndicator names its item's object path only once it has a menu, yet announces a new title
  // as soon as it is connected: before the menu that would be a signal on no path.
  if (!tray->menu) {
    tray->pending_title = text;
    return {};
  }
  app_indicator_set_title(tray->indicator, text.c_str());
  return {};
}

Result<void> set_tray_menu(std::string_view id, MenuId menu) {
  if (!tray_icon_exists(id)) return fail("no tray icon " + std::string(id));
  auto it = menus.find(menu.value);
  if (it == menus.end()) return fail("no such menu");
  tray->menu = it->second;
  if (tray->indicator) {
    app_indicator_set_menu(tray->indicator, tray->menu);
    if (!tray->pending_title.empty()) app_indicator_set_title(tray->indicator, tray->pending_title.c_str());
    tray->pending_title.clear();
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  return {};
}

void set_tray_event_handler(std::string_view id, std::function<void(const TrayEvent&)> handler) {
  if (tray_icon_exists(id)) tray->handler = std::move(handler);
}

}  // namespace talv::platform
