/*
 * Reads and writes the calling thread's capability sets through raw capget and capset with the
 * version 3 header, whose sets span two 32-bit words.
 */
#include "support/file_permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace talv::test {
namespace {

struct Caps {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

Caps current() {
  Caps caps;
  if (syscall(SYS_capget, &caps.header, caps.data) != 0) throw std::runtime_error("capget failed");
  return caps;
}

void apply(Caps& caps) {
  if (syscall(SYS_capset, &caps.header, caps.data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

FilePermissionsEnforced::FilePermissionsEnforced() {
  if (geteuid() != 0) return;
  Caps caps = current();
  effective_[0] = caps.data[0].effective;
  effective_[1] = caps.data[1].effective;
  // Only word 0 changes, since both capabilities are numbered below 32; the permitted set stays,
  // so the destructor can raise them again.
  caps.data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  apply(caps);
  dropped_ = true;
}

FilePermissionsEnforced::~FilePermissionsEnforced() {
  // A non-root run dropped nothing and restores nothing.
  if (!dropped_) return;
  Caps caps = current();
  caps.data[0].effective = effective_[0];
  caps.data[1].effective = effective_[1];
  apply(caps);
}

}  // namespace talv::test
