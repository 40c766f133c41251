#pragma once
// One running instance per data folder: an advisory lock held for the life of the process and a
// unix-domain socket on which a later start hands over its arguments and working folder.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talv::platform {

enum class InstanceRole { first, handed_over };

// Receives a second start's arguments and working folder on the UI thread.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Takes the lock on instance.lock inside `data_dir` (the data folder, which must exist), so two starts
// on one data folder never both run, whatever their environment says; or hands this start's arguments
// over to the holder, whose socket the lock file names. A holder that does not answer (one that is
// restarting) is waited for, up to 5 seconds. The first process listens once the UI loop runs
// (start_instance_listener). Versions before this lock locked <identifier>.lock in instance_folder:
// while such a version runs, a start hands over to it (or fails saying so); the first process holds
// that lock too.
Result<InstanceRole> acquire_single_instance(std::string_view identifier, const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& args);
void start_instance_listener(SecondInstanceHandler handler);
// Closes the socket but keeps the lock: a start made now waits for the lock instead of handing over
// to this process (a restart starts its successor this way). resume_instance_listener reopens it.
void pause_instance_listener();
Result<void> resume_instance_listener();
void release_single_instance();

// The private folder for the instance's other files (the tray picture; the socket when the data
// folder's path is too long for one): $XDG_RUNTIME_DIR, else a 0700 folder /tmp/<identifier>-<uid>.
std::string instance_folder(std::string_view identifier);

}  // namespace talv::platform
