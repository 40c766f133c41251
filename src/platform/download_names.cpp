/*
 * Turns a page's suggested download name into a single plain file name, picks the folder downloads
 * go to, and finds a free path in it, without touching any file itself. safe_download_name repairs
 * the UTF-8, drops folder parts, removes control and direction-override characters, trims dots and
 * blanks, prefixes reserved device names and then cuts to the byte limit through cut.
 * choose_download_folder only compares path texts. free_download_path leaves every existence check
 * to the caller's taken predicate.
 */
#include "platform/download_names.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace talv::platform {
namespace {

// The limit counts UTF-8 bytes, not characters, and the kept extension counts toward it.
constexpr std::size_t name_limit_bytes = 200;

bool dropped(gunichar c) {
  if (g_unichar_iscntrl(c)) return true;  // C0, DEL and C1
  // Direction overrides and isolates make "gpj.exe" read as "exe.jpg".
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// Only the part before the first dot is checked, with trailing spaces removed and letters
// upper-cased, so "con .txt" and "Con.tar.gz" both match CON. COM and LPT need exactly one digit:
// "COM1" matches, "COM10" does not.
bool reserved_device(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper(stem);
  while (!upper.empty() && (upper.back() == ' ')) upper.pop_back();
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// Cuts at a character boundary, keeping a short extension.
std::string cut(std::string name) {
  if (name.size() <= name_limit_bytes) return name;
  std::string ext;
  // The extension is kept only when the last dot is not first and the tail from it is at most 16
  // bytes. For a 250-byte name ending ".pdf", the room for the stem is 196 bytes.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
    ext = name.substr(dot);
    name.erase(dot);
  }
  const std::size_t room = name_limit_bytes - ext.size();
  // Searching back from byte room+1 finds the start of the character that covers byte room, so the
  // stem keeps at most room bytes and never a partial multi-byte sequence. A null result leaves an
  // empty stem.
  const char* end = g_utf8_find_prev_char(name.data(), name.data() + room + 1);
  name.resize(end ? static_cast<std::size_t>(end - name.data()) : 0);
  return name + ext;
}

}  // namespace

// The order matters: folder parts go before trimming, so "../.hidden" becomes "hidden", and the
// device check follows trimming, so " CON" becomes "_CON". The cut comes last, so an added "_"
// counts against the limit.
std::string safe_download_name(std::string_view suggested) {
  gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string text = valid;
  g_free(valid);
  // Both separators count, and everything up to the last one goes: "a\\b/c.txt" becomes "c.txt".
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  std::string kept;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (dropped(c)) continue;
    // Each kept character is copied with all of its bytes.
    kept.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  // A name of only dots and blanks, such as "..", ends up empty and becomes "download".
  const auto first = kept.find_first_not_of(". ");
  kept = first == std::string::npos ? std::string() : kept.substr(first);
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
  if (kept.empty()) return "download";
  // A new string rather than insert(0, …): GCC 12 reports a false -Wrestrict on the insert.
  if (reserved_device(kept)) kept = "_" + kept;
  return cut(std::move(kept));
}

// The configured folder is used only when it is absolute and is neither home nor root once
// normalised and stripped of trailing slashes. "/home/u/" against home "/home/u" falls back to
// "/home/u/Downloads", and so does a relative "Downloads".
std::filesystem::path choose_download_folder(const std::string& special, const std::filesystem::path& home) {
  if (!special.empty()) {
    const std::filesystem::path folder = std::filesystem::path(special).lexically_normal();
    const auto plain = [](const std::filesystem::path& p) {
      auto s = p.lexically_normal().string();
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    };
    if (folder.is_absolute() && plain(folder) != plain(home) && plain(folder) != "/") return folder;
  }
  return home / "Downloads";
}

// The split is at the last dot that is not first: "a.tar.gz" tries "a.tar (1).gz", and ".bashrc"
// tries ".bashrc (1)". taken is asked at most 10000 times.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, const std::string& name,
                                                        const std::function<bool(const std::filesystem::path&)>& taken) {
  if (!taken(folder / name)) return folder / name;
  std::string stem = name;
  std::string ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= 9999; ++n) {
    auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace talv::platform
