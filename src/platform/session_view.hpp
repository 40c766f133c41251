#pragma once
// Session web views of the accounts: one isolated WebKit context per profile folder, created,
// placed, shown, hidden, closed and given scripts on the UI thread. Every function here is
// UI-thread only unless it says otherwise; tasks reach them through ui_call.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/view_registry.hpp"

namespace talv::platform {

// Physical pixels, relative to the host window's client area.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct SessionViewSettings {
  std::string label;
  std::string address;  // an absolute http(s) address, already parsed
  std::filesystem::path profile_dir;
  std::string user_agent;
  std::string browser_arguments;         // mapped switch by switch where WebKit has a setting
  std::optional<std::string> proxy_url;  // none: no proxy at all
  // Document-start scripts of the top frame, in order: in the program's world, and in the page's own
  // (only what must change what the page itself sees; they hold no bridge).
  std::vector<std::string> scripts;
  std::vector<std::string> page_world_scripts;
  PhysicalRect bounds;
};

// Whether WebKit's network layer can read the proxy URL. One it cannot read is dropped there without
// a word, and the session would then connect directly. Any thread.
bool proxy_url_readable(const std::string& proxy_url);

// Adds a session web view to the host window's content area; the view starts hidden.
Result<ViewId> create_session_view(WindowId host, const SessionViewSettings& settings);

Result<void> close_view(ViewId view);
Result<void> show_view(ViewId view);
Result<void> hide_view(ViewId view);
Result<void> set_view_position(ViewId view, std::int32_t x, std::int32_t y);
Result<void> set_view_size(ViewId view, std::uint32_t w, std::uint32_t h);

// Calls done once the window's next frame shows the whole of the view's last size: a view that grew
// shows the area it gained once its page has drawn there, or after a bounded wait. At once for a view
// that is not on screen or does not exist; a view closed first calls it then.
void when_view_placed(ViewId view, std::move_only_function<void()> done);

// Last position and size given to a session view, and whether it is shown (for layout checks).
std::optional<PhysicalRect> session_view_bounds(ViewId view);
bool session_view_visible(ViewId view);

// Host window queries: scale factor, client-area size in physical pixels, all windows in creation order.
Result<double> window_scale_factor(WindowId window);
Result<std::pair<std::uint32_t, std::uint32_t>> window_inner_size(WindowId window);
std::vector<WindowId> all_windows();

// The script world of the program's own page code in session views: it shares the page's DOM but
// none of its globals, so nothing the page defines or replaces is seen there, and only it holds the
// bridge. The main window's page runs in its default world.
inline constexpr const char program_world[] = "talv-program";
// The longest value (JSON text, UTF-16 units) an evaluation in the program's world hands over.
inline constexpr std::size_t program_result_cap_units = std::size_t{64} << 10;

// Runs a script in the view's top document, in the page's own world, without waiting for it: neither
// its value nor what it throws crosses to the program.
Result<void> evaluate_script(ViewId view, std::string_view script);

using ScriptResultFn = std::move_only_function<void(std::string json_text)>;

// Runs a script in the program's world without waiting for it; nothing of it crosses back.
Result<void> evaluate_in_program_world(ViewId view, std::string_view script);

// Evaluates an expression in the program's world and hands its value as JSON text (undefined as
// "null") to on_result, once. The text is made and measured in that world: a value that throws, or
// whose text is longer than program_result_cap_units, drops on_result without a call.
Result<void> evaluate_in_program_world_with_result(ViewId view, std::string_view expression,
                                                   ScriptResultFn on_result);

// Lets the profile folder's WebKit context go at once (its views closed) and calls done once its
// network process has ended, or after ten seconds: from then on nothing of the old context writes into
// the folder, and a session opened on it later gets a context of its own. While a view of the folder
// is still open the context stays and only what it holds of the folder is dropped. Without a context,
// or with nothing left running, done runs at once.
void end_session_context(const std::filesystem::path& profile_dir, std::move_only_function<void()> done);
bool has_session_context(const std::filesystem::path& profile_dir);

// While the main window's page shows a dialog or menu over the session area, session views stay
// hidden; showing them again waits until the cover is lifted.
void set_sessions_covered(bool covered);
bool sessions_covered();

}  // namespace talv::platform
