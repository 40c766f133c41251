#pragma once
// Platform-internal: our handlers for what WebKit would otherwise do on its own for a session page
// (downloads, printing, file choosers, HTTP challenges, full screen, context menus, permissions).
// UI thread.
#include <webkit2/webkit2.h>

namespace talv::platform {

// For a session context, before its first view: its downloads go through our rules.
void follow_session_downloads(WebKitWebContext* context);
// A response policy: a response WebKit would save as a file is ignored unless the operator acted in
// the view. True when the decision was made here.
bool decide_session_response(WebKitWebView* view, WebKitPolicyDecision* decision);

// Every handler a session view gets, in its order: the page functions, the bounds on page text
// (first of the policy handlers), new windows refused, only web and inline documents loaded, the doors.
void connect_session_view_handlers(WebKitWebView* view);

// Every per-view door of a session view.
void connect_session_doors(WebKitWebView* view);

void connect_session_print(WebKitWebView* view);
void connect_session_file_chooser(WebKitWebView* view);
void connect_session_authentication(WebKitWebView* view);
void connect_session_screen_doors(WebKitWebView* view);  // full screen, context menu, permissions

}  // namespace talv::platform
