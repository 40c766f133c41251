#include "commands/updater/running_version.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "build_settings.hpp"
#include "commands/updater/update_offer.hpp"
#include "core/files.hpp"

namespace talv::updater {
namespace {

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

// The version text in a slot's bytes (the mark first), up to its padding.
std::string_view slot_version(std::string_view slot) {
  slot.remove_prefix(slot_mark.size());
  return slot.substr(0, std::min(slot.find('\0'), slot.size()));
}

}  // namespace

std::string_view running_version() {
  const char* bytes = version_slot.data();
  // Read the bytes as they stand in the file, never a constant folded at build time.
  asm("" : "+r"(bytes));
  std::string_view text(bytes, strnlen(bytes, version_slot.size()));
  if (text.starts_with(slot_mark)) text.remove_prefix(slot_mark.size());
  return text;
}

std::optional<std::string> version_in_file(const std::filesystem::path& program) {
  // The mark also stands alone (the text this code compares with) and, in a debug build, again in
  // the debug information after the loaded data: the first mark that carries a version is the slot.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::string window;
  std::optional<std::string> found;
  // Looks through what was read so far; a slot that may go on in the next piece waits for it.
  const auto scan = [&](bool at_end) {
    std::size_t from = 0;
    for (std::size_t at; (at = window.find(slot_mark, from)) != std::string::npos; from = at + 1) {
      if (!at_end && window.size() - at < Slot{}.size()) break;
      const std::string_view version = slot_version(std::string_view(window).substr(at, Slot{}.size()));
      if (!version.empty() && compare_versions(version, version)) {
        found = std::string(version);
        return;
      }
    }
    // A slot cut by the end of this piece starts again in the next window.
    window.erase(0, window.size() > Slot{}.size() ? window.size() - Slot{}.size() : 0);
  };
  auto read = files::read_in_chunks(program, chunk, [&](std::string_view piece) {
    window.append(piece);
    scan(false);
    return !found;
  });
  if (!read) return std::nullopt;
  if (!found) scan(true);
  return found;
}

}  // namespace talv::updater
