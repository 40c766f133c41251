// The rest of what WebKit would do on its own for a session page: full screen would take the whole
// main window (and screen) for the page; the context menu would offer windows a session never opens;
// permission requests are refused outright, WebKit's own default, made explicit here.
#include "platform/session_doors.hpp"
#include "platform/user_action.hpp"

namespace talv::platform {
namespace {

gboolean enter_fullscreen_cb(WebKitWebView*, gpointer) { return TRUE; }  // refused: the page stays in its view

bool offered(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return false;
    default:
      return true;
  }
}

// The menu comes only from a real right click; its items are WebKit's own labels, none of the
// page's text. What it saves goes through the download rules.
gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (!offered(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

gboolean permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void connect_session_screen_doors(WebKitWebView* view) {
  // The page's request is refused at once; the handler below stays for a setting changed later.
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(enter_fullscreen_cb), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(permission_request_cb), nullptr);
}

void connect_session_doors(WebKitWebView* view) {
  follow_user_input(view);
  connect_session_print(view);
  connect_session_file_chooser(view);
  connect_session_authentication(view);
  connect_session_screen_doors(view);
}

}  // namespace talv::platform
