#pragma once
// The process's descriptor table. Every tunnel takes two sockets and two pipes, and WebKit's
// processes take their own, so the usual soft limit of 1024 runs out at some 150 tunnels.
#include <cstdint>

namespace talv::platform {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;  // UINT64_MAX when unlimited
};

DescriptorLimit descriptor_limit();

// Set by a restart in its successor's environment only ("unlimited" or a decimal count): the soft
// limit the user gave the first process, which the successor inherits raised.
inline constexpr const char* user_descriptor_limit_variable = "TALV_USER_NOFILE";

// Raises the soft limit to the hard one, as browsers do; call first thing at start, before any
// thread or child exists. The first call remembers the soft limit the user gave (after a restart,
// the one user_descriptor_limit_variable names; the variable is then dropped). Gives the limit in
// force afterwards.
DescriptorLimit raise_descriptor_limit();

// The soft limit the user gave this process: what programs started for the user get back. The
// current soft limit while raise_descriptor_limit has not run.
std::uint64_t user_descriptor_soft_limit();

// Puts the user's soft limit back, for a program started for the user: only async-signal-safe calls,
// so it may run between fork and exec. Does nothing while raise_descriptor_limit has not run.
void restore_user_descriptor_limit();

}  // namespace talv::platform
