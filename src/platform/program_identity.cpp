/*
 * Hands both names to GLib as owned strings: the id as program name, the display name as
 * application name.
 */
#include "platform/program_identity.hpp"

#include <glib.h>

#include <string>

namespace talv::platform {

void set_program_identity(std::string_view id, std::string_view display_name) {
  const std::string name(id);
  g_set_prgname(name.c_str());
  g_set_application_name(std::string(display_name).c_str());
}

}  // namespace talv::platform
