#pragma once
// Platform-internal: what a session page may do only on the operator's own click or key in its view.
// Real input reaches the view's widget as GTK events; nothing a page dispatches, clicks or types
// produces one, so the time of the last such event is the view's proof of a user action. UI thread.
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace talv::platform {

// What a user action lets the view do, each once per action.
enum class UserActionUse { download, print, file_chooser, prompt, count };

// How long after the operator's click or key a page may still use it. A download gets longer: a
// chat client fetches the document first and hands over the blob: seconds later.
inline constexpr std::chrono::seconds user_action_bound{10};
inline constexpr std::chrono::seconds download_action_bound{30};

// Records the view's real button presses and activating keys (Enter, space, any key with Ctrl held).
void follow_user_input(WebKitWebView* view);

// Whether a fresh action of the operator's in the view is still unused for `use` (no change).
bool user_action_pending(WebKitWebView* view, UserActionUse use);
// Uses it: true at most once per action and use.
bool take_user_action(WebKitWebView* view, UserActionUse use);

// A window the view has open for a use (a question, a print or file dialog): at most one at a time.
// The mark goes when the window is destroyed.
bool view_has_open(WebKitWebView* view, UserActionUse use);
void mark_open_until_destroyed(WebKitWebView* view, UserActionUse use, GtkWidget* window);

}  // namespace talv::platform
