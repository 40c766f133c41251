#pragma once
// The desktop session's end as the session manager announces it over D-Bus (GNOME, MATE and
// Cinnamon speak org.gnome.SessionManager): an exit with a code through the loop. UI thread.

#include <string_view>

namespace talv::platform {

// Registers this process as a client of the session manager when one is on the session bus. The
// program agrees to every query at once, so it never holds the session's end up; the end itself
// (EndSession, Stop) is an exit request with session_end_exit_code. Without a manager: nothing.
void register_with_session_manager(std::string_view app_id);

}  // namespace talv::platform
