// What a session page can make WebKit lay out or carry on the UI thread from its own text: tooltips,
// option menus and the addresses it navigates to. Each is bounded here before WebKit's default
// handler runs.
#include "platform/session_page_text.hpp"

#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/web_process/page_limits.hpp"

namespace talv::platform {
namespace {

// WebKit lays a page's `title` out whole in the tooltip (a megabyte of text held the UI thread for
// seconds), and the text it keeps is out of reach, so a session page shows no tooltips at all. The
// handler runs before WebKit's own and ends the emission.
gboolean query_tooltip_cb(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

// WebKit's own menu inserts every option into a tree store one by one; past the cap the menu is
// not shown and the page's select stays as it was. The module keeps most such menus from being
// asked for at all (copying their items here alone took 0.3 s for 200,000); this catches the rest.
gboolean show_option_menu_cb(WebKitWebView*, WebKitOptionMenu* menu, GdkRectangle*, gpointer) {
  if (webkit_option_menu_get_n_items(menu) <= option_menu_cap) return FALSE;
  webkit_option_menu_close(menu);
  return TRUE;
}

// The page's world refuses long addresses to pushState and replaceState itself (the web-process
// module); location and links cannot be replaced there, so their navigations are refused here, from
// the top frame and frames alike. WebKit waits for this answer before a fragment navigation only when
// it came with a user gesture; the others it carries out while it asks.
gboolean long_address_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!address_too_long(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool address_too_long(const char* uri) { return uri && std::strlen(uri) > same_document_address_cap_units; }

void bound_session_page_text(WebKitWebView* view) {
  g_signal_connect(view, "query-tooltip", G_CALLBACK(query_tooltip_cb), nullptr);
  g_signal_connect(view, "show-option-menu", G_CALLBACK(show_option_menu_cb), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(long_address_policy_cb), nullptr);
}

}  // namespace talv::platform
