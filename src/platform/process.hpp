#pragma once
// The program's own process: remembering how it was started, and starting it again.
#include <sys/types.h>

#include <string>
#include <vector>

namespace talv::platform {

// Call first thing in main: resolves /proc/self/exe now (after an update renames a new file over
// it, the link would name the deleted old file) and keeps the arguments.
void remember_start(int argc, char** argv);
const std::string& executable_path();
const std::vector<std::string>& start_arguments();

// Everything this process and its helpers (WebKit's processes inherit it) create is the user's
// alone: umask 077. Programs started for the user, such as the default browser of a link, get the
// umask this process started with back.
void keep_created_files_private();
mode_t start_umask();

// Runs the clean-up, marks every descriptor above 2 close-on-exec, starts the executable again with
// the same arguments and environment, and exits 0. Does not return. On a failure to start, exits 1.
[[noreturn]] void relaunch();

}  // namespace talv::platform
