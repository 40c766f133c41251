#pragma once
// WebKit's helper processes as the system shows them: which of this process's network processes hold
// files of a profile folder open, and whether a process has ended. Linux /proc; UI thread or any.
#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace talv::platform {

// This process's WebKit network processes with a file under `folder` open (its cookie database, its
// storage). A process that ends while it is looked at is left out.
std::vector<pid_t> network_processes_using(const std::filesystem::path& folder);

// Gone, ended and not yet reaped, or no longer a child of this process.
bool process_ended(pid_t pid);

}  // namespace talv::platform
