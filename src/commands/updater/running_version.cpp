#include "commands/updater/running_version.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "build_settings.hpp"
#include "commands/updater/update_offer.hpp"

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
  std::ifstream in(program, std::ios::binary);
  if (!in) return std::nullopt;
  // The mark also stands alone (the text this code compares with) and, in a debug build, again in
  // the debug information after the loaded data: the first mark that carries a version is the slot.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::string window;
  bool at_end = false;
  while (!at_end) {
    const std::size_t kept = window.size();
    window.resize(kept + chunk);
    in.read(window.data() + kept, static_cast<std::streamsize>(chunk));
    window.resize(kept + static_cast<std::size_t>(in.gcount()));
    at_end = !in;
    std::size_t from = 0;
    for (std::size_t at; (at = window.find(slot_mark, from)) != std::string::npos; from = at + 1) {
      if (!at_end && window.size() - at < Slot{}.size()) break;  // the rest of the slot comes with the next read
      const std::string_view version = slot_version(std::string_view(window).substr(at, Slot{}.size()));
      if (!version.empty() && compare_versions(version, version)) return std::string(version);
    }
    // A slot cut by the end of this read starts again in the next window.
    window.erase(0, window.size() > Slot{}.size() ? window.size() - Slot{}.size() : 0);
  }
  return std::nullopt;
}

}  // namespace talv::updater
