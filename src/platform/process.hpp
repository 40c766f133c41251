#pragma once
// The program's own process: remembering how it was started, and starting it again.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talv::platform {

// Call first thing in main: resolves /proc/self/exe now (after an update renames a new file over
// it, the link would name the deleted old file), keeps the arguments, and takes over the descriptor
// that display_keeper_variable names (the write end of a pipe that keeps a private X server alive)
// so that only a restart hands it on.
inline constexpr const char* display_keeper_variable = "TALV_DISPLAY_KEEPER";
void remember_start(int argc, char** argv);
const std::string& executable_path();
const std::vector<std::string>& start_arguments();

// Everything this process and its helpers (WebKit's processes inherit it) create is the user's
// alone: umask 077. Programs started for the user, such as the default browser of a link, get the
// umask this process started with back; after a restart, the one its predecessor started with.
void keep_created_files_private();
mode_t start_umask();

// Starts the executable again with the same arguments and environment (every descriptor above 2 but
// the display keeper is marked close-on-exec first, and the instance socket closed so the new process
// waits for the lock; the environment also tells it the user's umask and descriptor limit),
// then runs the clean-up and exits 0. Returns only when the new process could not be started, with
// relaunch_failed_prefix and the system's text; this process then goes on as before.
inline constexpr std::string_view relaunch_failed_prefix = "重新启动失败: ";
Result<void> relaunch();

}  // namespace talv::platform
