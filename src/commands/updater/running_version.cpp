#include "commands/updater/running_version.hpp"

#include <array>
#include <cstring>

#include "build_settings.hpp"

namespace talv::updater {
namespace {

#if TALV_TEST_BUILD
constexpr std::string_view slot_mark = "talv-version-slot:";
using Slot = std::array<char, 48>;

constexpr Slot make_slot() {
  Slot slot{};
  std::size_t n = 0;
  for (char c : slot_mark) slot[n++] = c;
  for (const char* v = build::version; *v != '\0'; ++v) slot[n++] = *v;
  return slot;
}

[[gnu::used]] constinit const Slot version_slot = make_slot();
#endif

}  // namespace

std::string_view running_version() {
#if TALV_TEST_BUILD
  const char* bytes = version_slot.data();
  // Read the bytes as they stand in the file, never a constant folded at build time.
  asm("" : "+r"(bytes));
  std::string_view text(bytes, strnlen(bytes, version_slot.size()));
  if (text.starts_with(slot_mark)) text.remove_prefix(slot_mark.size());
  return text;
#else
  return build::version;
#endif
}

}  // namespace talv::updater
