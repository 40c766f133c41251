#include "platform/view_growth.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/gtk_views.hpp"
#include "platform/session_view.hpp"

namespace talv::platform {
namespace {

constexpr const char* growth_key = "talv-growth";
// The program's own world: the page can neither see this call nor replace requestAnimationFrame in it.
constexpr const char* growth_world = program_world;
// The first animation frame runs in the rendering update that lays out at the new size; the second
// runs once that update's frame has gone to the screen.
constexpr const char* drawn_twice_script =
    "await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));";

struct Growth {
  GtkWidget* view = nullptr;  // inside the clip, which owns it
  Rect shown;                 // the clip's bounds in the content host
  int width = 0;              // the view's size inside the clip
  int height = 0;
  bool waiting_for_size = false;  // a growth waits until the view has been allocated at its new size
  guint limit_timer = 0;
  // Counts the layouts applied at once: a frame drawn before one of them says nothing about the size
  // the view has now, even when it had that size then.
  unsigned run = 0;
  std::vector<std::move_only_function<void()>> shown_waiters;
};

struct Pending {
  GWeakRef clip;
  int width = 0;
  int height = 0;
  unsigned run = 0;
};

Pending* new_pending(GtkWidget* clip, int width, int height, unsigned run) {
  auto* pending = new Pending{{}, width, height, run};
  g_weak_ref_init(&pending->clip, clip);
  return pending;
}

void delete_pending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  g_weak_ref_clear(&pending->clip);
  delete pending;
}

Growth* growth_of(GtkWidget* clip) { return static_cast<Growth*>(g_object_get_data(G_OBJECT(clip), growth_key)); }

using Waiters = std::vector<std::move_only_function<void()>>;

// Taken out first: a waiter may place the clip again.
void call_waiters(Waiters& waiters) {
  auto now = std::exchange(waiters, {});
  for (auto& shown : now) shown();
}

void told_cb(gpointer data) {
  auto* waiters = static_cast<Waiters*>(data);
  call_waiters(*waiters);
  delete waiters;
}

gboolean next_frame_cb(GtkWidget*, GdkFrameClock*, gpointer) { return G_SOURCE_REMOVE; }

// The clip's latest bounds reach the screen in the window's next frame; the waiters hear of it at the
// start of that frame, so anything they set off comes after its paint (or when the clip goes away).
void tell_shown(GtkWidget* clip, Growth& g) {
  if (g.shown_waiters.empty()) return;
  auto* waiters = new Waiters(std::exchange(g.shown_waiters, {}));
  if (!gtk_widget_get_mapped(clip)) return told_cb(waiters);
  gtk_widget_add_tick_callback(clip, next_frame_cb, waiters, told_cb);
}

void delete_growth(gpointer data) {
  auto* growth = static_cast<Growth*>(data);
  if (growth->limit_timer) g_source_remove(growth->limit_timer);
  call_waiters(growth->shown_waiters);
  delete growth;
}

bool settled(const Growth& g) { return g.shown.width == g.width && g.shown.height == g.height; }

void show_rect(GtkWidget* clip, Growth& g, Rect shown) {
  g.shown = shown;
  set_child_bounds(clip, shown);
  if (settled(g)) {
    g.waiting_for_size = false;
    if (g.limit_timer) g_source_remove(std::exchange(g.limit_timer, 0));
    tell_shown(clip, g);
  }
}

// Widens the clip to what has been drawn, never past the view's current size.
void widen(GtkWidget* clip, int width, int height) {
  Growth* g = growth_of(clip);
  if (!g || settled(*g)) return;
  Rect shown = g->shown;
  shown.width = std::clamp(width, g->shown.width, g->width);
  shown.height = std::clamp(height, g->shown.height, g->height);
  show_rect(clip, *g, shown);
}

void drawn_cb(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  const bool drawn = !error;
  g_clear_error(&error);
  auto* pending = static_cast<Pending*>(data);
  if (auto* clip = static_cast<GtkWidget*>(g_weak_ref_get(&pending->clip))) {
    // A failed call (page navigating away) leaves the widening to the limit timer.
    const Growth* g = growth_of(clip);
    if (drawn && g && g->run == pending->run) widen(clip, pending->width, pending->height);
    g_object_unref(clip);
  }
  delete_pending(pending);
}

gboolean limit_reached_cb(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (auto* clip = static_cast<GtkWidget*>(g_weak_ref_get(&pending->clip))) {
    if (Growth* g = growth_of(clip)) {
      g->limit_timer = 0;
      widen(clip, g->width, g->height);
    }
    g_object_unref(clip);
  }
  return G_SOURCE_REMOVE;
}

// The web process learns the new size from this allocation, so the frames are counted from here.
void view_allocated_cb(GtkWidget* view, GdkRectangle* allocation, gpointer clip) {
  Growth* g = growth_of(GTK_WIDGET(clip));
  if (!g || !g->waiting_for_size || allocation->width != g->width || allocation->height != g->height) return;
  g->waiting_for_size = false;
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), drawn_twice_script, -1, nullptr,
                                                 growth_world, nullptr, nullptr, drawn_cb,
                                                 new_pending(GTK_WIDGET(clip), g->width, g->height, g->run));
}

gboolean view_position_cb(GtkOverlay*, GtkWidget*, GdkRectangle* allocation, gpointer clip) {
  Growth* g = growth_of(GTK_WIDGET(clip));
  if (!g) return FALSE;
  *allocation = GdkRectangle{0, 0, std::max(1, g->width), std::max(1, g->height)};
  return TRUE;
}

}  // namespace

GtkWidget* new_growth_clip(GtkWidget* web_view) {
  // An overlay child gets a window of its own the size of its allocation, which clips the view; the
  // view itself is placed inside by its own size.
  GtkWidget* clip = gtk_overlay_new();
  auto* growth = new Growth();
  growth->view = web_view;
  g_object_set_data_full(G_OBJECT(clip), growth_key, growth, delete_growth);
  g_signal_connect(clip, "get-child-position", G_CALLBACK(view_position_cb), clip);
  g_signal_connect_after(web_view, "size-allocate", G_CALLBACK(view_allocated_cb), clip);
  gtk_overlay_add_overlay(GTK_OVERLAY(clip), web_view);
  gtk_widget_show(web_view);
  return clip;
}

void place_growth_clip(GtkWidget* clip, Rect bounds) {
  Growth* g = growth_of(clip);
  if (!g) return;
  const bool grows = gtk_widget_get_mapped(clip) && bounds.x == g->shown.x && bounds.y == g->shown.y &&
                     bounds.width >= g->shown.width && bounds.height >= g->shown.height && !(bounds == g->shown);
  const bool resized = bounds.width != g->width || bounds.height != g->height;
  g->width = bounds.width;
  g->height = bounds.height;
  if (!grows) {
    ++g->run;
    show_rect(clip, *g, bounds);
    if (resized) gtk_widget_queue_resize(g->view);
    return;
  }
  if (!resized) return;  // already growing to this size
  g->waiting_for_size = true;
  gtk_widget_queue_resize(g->view);
  if (!g->limit_timer)
    g->limit_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(growth_wait_limit.count()), limit_reached_cb,
                                        new_pending(clip, bounds.width, bounds.height, g->run),
                                        delete_pending);
}

void when_growth_shown(GtkWidget* clip, std::move_only_function<void()> shown) {
  Growth* g = growth_of(clip);
  if (!g) return shown();
  g->shown_waiters.push_back(std::move(shown));
  if (settled(*g)) tell_shown(clip, *g);
}

}  // namespace talv::platform
