/*
 * Keeps, under one mutex, label-keyed maps to ids and id-keyed maps to the GTK pointers, so a
 * label resolves to an id and an id to its widget from any thread. Windows and views draw ids from
 * one shared counter, so no WindowId equals a ViewId. Registering a view calls follow_caller_page
 * and unregistering calls forget_caller_page; both run before the lock is taken, so neither runs
 * with the registry mutex held.
 */
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/gtk_views.hpp"

namespace talv::platform {
namespace {

struct Registry {
  std::mutex lock;
  // Starts at 1, so the default id of 0 is never issued, and looking up a default-constructed id
  // finds nothing.
  std::uint64_t next_id = 1;
  // std::less<> lets find take a string_view without building a std::string first.
  std::map<std::string, ViewEntry, std::less<>> views;
  std::unordered_map<std::uint64_t, WebKitWebView*> view_widgets;
  std::map<std::string, WindowId, std::less<>> windows;
  std::unordered_map<std::uint64_t, GtkWindow*> window_widgets;
};

Registry& registry() {
  // A function-local static is built once, thread-safely, on first use.
  static Registry r;
  return r;
}

}  // namespace

std::optional<ViewEntry> find_view(std::string_view label) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.views.find(label);
  if (it == r.views.end()) return std::nullopt;
  return it->second;
}

std::optional<WindowId> find_window(std::string_view label) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.windows.find(label);
  if (it == r.windows.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> view_labels() {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  std::vector<std::string> out;
  for (const auto& [label, entry] : r.views) out.push_back(label);
  return out;
}

WindowId register_window(std::string label, GtkWindow* window) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  WindowId id{r.next_id++};
  r.windows[std::move(label)] = id;
  r.window_widgets[id.value] = window;
  return id;
}

void unregister_window(std::string_view label) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.windows.find(label);
  if (it == r.windows.end()) return;
  r.window_widgets.erase(it->second.value);
  r.windows.erase(it);
}

GtkWindow* gtk_window(WindowId window) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.window_widgets.find(window.value);
  return it == r.window_widgets.end() ? nullptr : it->second;
}

ViewId register_web_view(std::string label, WebKitWebView* view, WindowId window, bool own_window) {
  follow_caller_page(label, view);
  auto& r = registry();
  std::lock_guard lock(r.lock);
  ViewId id{r.next_id++};
  // A label registered again gets a fresh id; the old id's widget entry is dropped, so web_view on
  // the stale id returns null.
  if (auto old = r.views.find(label); old != r.views.end()) r.view_widgets.erase(old->second.view.value);
  r.views[std::move(label)] = ViewEntry{id, window, own_window};
  r.view_widgets[id.value] = view;
  return id;
}

void unregister_web_view(std::string_view label) {
  forget_caller_page(label);
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.views.find(label);
  if (it == r.views.end()) return;
  r.view_widgets.erase(it->second.view.value);
  r.views.erase(it);
}

WebKitWebView* web_view(ViewId view) {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  auto it = r.view_widgets.find(view.value);
  return it == r.view_widgets.end() ? nullptr : it->second;
}

}  // namespace talv::platform
