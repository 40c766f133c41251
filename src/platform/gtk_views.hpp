#pragma once
// Platform-internal: the GTK side of the view registry, for code inside src/platform/ only.
// Every function here is UI-thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/view_registry.hpp"

namespace talv::platform {

WindowId register_window(std::string label, GtkWindow* window);
void unregister_window(std::string_view label);
GtkWindow* gtk_window(WindowId window);  // nullptr when gone

// Records a web view under its label; a later register of the same label replaces the entry.
ViewId register_web_view(std::string label, WebKitWebView* view, WindowId window, bool own_window);
void unregister_web_view(std::string_view label);
WebKitWebView* web_view(ViewId view);  // nullptr when gone

// The main window's content host: a GtkOverlay whose main child is the main web view. Child views
// added with add_child_view are placed by their bounds and take no part in the window's size request,
// so the window can still shrink to its minimum. nullptr before the main window exists.
GtkOverlay* main_content_host();
void add_child_view(GtkWidget* child, Rect bounds);  // bounds in logical pixels of the host
void set_child_bounds(GtkWidget* child, Rect bounds);

// The bridge for one web view: a fresh user content manager that carries the page object
// (window.__TALV_IPC__, with this run's key), the shell's page functions and the script-message
// handler bound to `label`; a session's in the program's script world only, the main window's in its
// page's world. Calls through it are attributed to the view registered under `label` (its address,
// read when it changes, decides local or remote), never to anything the page says. Give every web
// view its own manager: the message signal does not say which view sent it. Caller owns the ref.
enum class ViewRole { main, session };
WebKitUserContentManager* new_bridged_content_manager(const std::string& label, ViewRole role);

// A document-start script of the top frame, in the named world (none: the page's own). Caller owns it.
WebKitUserScript* new_top_frame_script(const std::string& source, const char* world);

// Keeps the caller of `label` up to date with the view's address, from now on (register_web_view
// does this); forget drops it, and a later call under the label may call nothing.
void follow_caller_page(const std::string& label, WebKitWebView* view);
void forget_caller_page(std::string_view label);

// alert/confirm through script-dialog and window.open refused, as the role says. The main window's
// dialog texts are cut to this many UTF-16 units in the page, and shown no longer than that.
inline constexpr std::size_t dialog_text_cap_units = 4096;
void connect_page_functions(WebKitWebView* view, ViewRole role);
// For a session context, before its first view: its web processes answer alert, confirm and prompt of
// the pages' own world themselves (nothing, yes, cancelled), in every frame, so no page's dialog text
// reaches this process.
void answer_page_dialogs_in_web_process(WebKitWebContext* context);
// Whether the module was found, so that only the program's own script world can ask a prompt.
bool page_dialogs_answered_in_web_process();

// This run's bridge key and the name of the pages' message handler (random, made at first use).
const std::string& bridge_key();
const std::string& bridge_handler_name();

// Hands a parsed call to the command handler (held until the gate opens). UI thread.

void dispatch_call(Call call);

}  // namespace talv::platform
