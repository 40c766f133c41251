#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace talv::platform {
namespace {

// Written once at start, before any thread or child; only read afterwards (also in forked children).
bool user_limit_known = false;
rlim_t user_soft_limit = RLIM_INFINITY;

std::uint64_t as_count(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

std::optional<rlim_t> limit_from_text(const char* text) {
  if (!text || !*text) return std::nullopt;
  if (std::strcmp(text, "unlimited") == 0) return RLIM_INFINITY;
  if (*text < '0' || *text > '9') return std::nullopt;  // strtoull would take "-1" and " 5"
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || static_cast<rlim_t>(value) == RLIM_INFINITY) return std::nullopt;
  return static_cast<rlim_t>(value);
}

}  // namespace

DescriptorLimit descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  return {as_count(limit.rlim_cur), as_count(limit.rlim_max)};
}

DescriptorLimit raise_descriptor_limit() {
  rlimit limit{};
  const bool read = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  if (!user_limit_known && read) {
    // A restarted program inherited its predecessor's raised limit; the predecessor says the user's.
    user_soft_limit = limit_from_text(std::getenv(user_descriptor_limit_variable)).value_or(limit.rlim_cur);
    user_limit_known = true;
  }
  ::unsetenv(user_descriptor_limit_variable);
  if (read && limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &raised);  // refused: the program runs on with the limit it had
  }
  return descriptor_limit();
}

std::uint64_t user_descriptor_soft_limit() {
  return user_limit_known ? as_count(user_soft_limit) : descriptor_limit().soft;
}

void restore_user_descriptor_limit() {
  if (!user_limit_known) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // A soft limit above the hard one is refused; the user's can only have been below it.
  limit.rlim_cur = limit.rlim_max != RLIM_INFINITY && (user_soft_limit == RLIM_INFINITY || user_soft_limit > limit.rlim_max)
                       ? limit.rlim_max
                       : user_soft_limit;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace talv::platform
