#pragma once
// The program's own process: remembering how it was started, and starting it again.
#include <string>
#include <vector>

namespace talv::platform {

// Call first thing in main: resolves /proc/self/exe now (after an update renames a new file over
// it, the link would name the deleted old file) and keeps the arguments.
void remember_start(int argc, char** argv);
const std::string& executable_path();
const std::vector<std::string>& start_arguments();

// Runs the clean-up, marks every descriptor above 2 close-on-exec, starts the executable again with
// the same arguments and environment, and exits 0. Does not return. On a failure to start, exits 1.
[[noreturn]] void relaunch();

}  // namespace talv::platform
