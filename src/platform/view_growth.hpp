#pragma once
// Platform-internal: the clip a session view sits in. WebKit's first frame at a larger size is black
// wherever its web process has not drawn yet, so a view that grows gets its new size at once while
// the clip keeps showing only the old rectangle; the clip widens once a frame at the new size has been
// drawn, or after a short bounded wait. UI-thread only.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "platform/view_registry.hpp"

namespace talv::platform {

// How long a growth waits for the web process before the clip widens anyway (a busy or stalled page
// must not keep a band of the window empty).
inline constexpr std::chrono::milliseconds growth_wait_limit{300};

// Puts the web view inside a new clip: the clip is what the content host places, shows, hides and
// destroys (destroying it destroys the view).
GtkWidget* new_growth_clip(GtkWidget* web_view);

// Places the clip at bounds (logical pixels of the content host). A shown clip that keeps its top-left
// corner and grows widens only after the view has drawn at the new size; anything else applies at once.
void place_growth_clip(GtkWidget* clip, Rect bounds);

// Calls shown once the window's next frame shows the whole of the clip's last placement: for a growth,
// the frame after it has been drawn or its wait ran out. At once for a clip that is not on screen, and
// when the clip goes away first.
void when_growth_shown(GtkWidget* clip, std::move_only_function<void()> shown);

}  // namespace talv::platform
