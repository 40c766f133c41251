#pragma once
// One running instance per user: an advisory lock held for the life of the process and a
// unix-domain socket on which a later start hands over its arguments and working folder.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talv::platform {

enum class InstanceRole { first, handed_over };

// Receives a second start's arguments and working folder on the UI thread.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Takes the lock named after `identifier`, or hands this start's arguments over to the holder.
// The first process listens once the UI loop runs (start_instance_listener).
Result<InstanceRole> acquire_single_instance(std::string_view identifier, const std::vector<std::string>& args);
void start_instance_listener(SecondInstanceHandler handler);
void release_single_instance();

// Where the lock and socket live: $XDG_RUNTIME_DIR, else a 0700 folder /tmp/<identifier>-<uid>.
std::string instance_folder(std::string_view identifier);

}  // namespace talv::platform
