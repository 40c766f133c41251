#pragma once
// A private Xvfb display for a benchmark run when the environment names none; DISPLAY is set to it.
#include <string>

#include "support/child_process.hpp"

namespace talv::test {

// An empty process when DISPLAY was already set; throws when Xvfb does not start.
ChildProcess start_display_unless_set(const std::string& screen);

}  // namespace talv::test
