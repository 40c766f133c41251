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

// Raises the soft limit to the hard one, as browsers do; call first thing at start, before any
// thread or child exists. Gives the limit in force afterwards.
DescriptorLimit raise_descriptor_limit();

}  // namespace talv::platform
