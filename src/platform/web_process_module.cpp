// The web-process module travels inside the executable: at first use its bytes are written into a
// private folder of the user's named by their SHA-256, and WebKit is pointed there. A copy beside the
// program could belong to another version (an update replaces only the executable), so none is
// looked for.
#include "platform/web_process_module.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Put into the program by the build (web_process_module_bytes.cpp, generated).
extern "C" const unsigned char talv_web_process_module_begin[];
extern "C" const unsigned char talv_web_process_module_end[];

namespace talv::platform {
namespace {

constexpr const char* module_file_name = "libtalv_page_dialogs.so";
constexpr std::string_view temp_prefix = ".module-";

std::string_view embedded_module() {
  return {reinterpret_cast<const char*>(talv_web_process_module_begin),
          static_cast<std::size_t>(talv_web_process_module_end - talv_web_process_module_begin)};
}

std::string sha256_hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string out = hex ? hex : "";
  g_free(hex);
  return out;
}

// A folder of ours alone: made 0700 when missing; an existing one must be a real folder (not a
// link) owned by this user that nobody else may enter or change.
bool private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// Whether `fd` holds exactly `bytes`, and is a plain file of ours that only we may change.
bool holds_exactly(int fd, std::string_view bytes) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0 ||
      static_cast<std::size_t>(st.st_size) != bytes.size())
    return false;
  std::string read_back(bytes.size(), '\0');
  std::size_t got = 0;
  while (got < read_back.size()) {
    const ssize_t n = pread(fd, read_back.data() + got, read_back.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return read_back == bytes;
}

bool file_holds_exactly(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = holds_exactly(fd, bytes);
  close(fd);
  return same;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Written beside its final name and renamed over it, so a web process never maps half a file.
bool place_module(const std::string& folder, std::string_view bytes) {
  std::string temp = folder + "/" + std::string(temp_prefix) + "XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, 0400) == 0 && write_all(fd, bytes) && fsync(fd) == 0 && holds_exactly(fd, bytes);
  close(fd);
  if (!ok || rename(temp.c_str(), (folder + "/" + module_file_name).c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// WebKit loads every module in the folder: anything else goes but a temporary file, which another
// instance starting at the same moment may be writing (WebKit loads no file without the .so suffix).
bool only_the_module_in(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == module_file_name || name.starts_with(temp_prefix)) continue;
    const std::string path = folder + "/" + std::string(name);
    if (unlink(path.c_str()) != 0) ok = false;
  }
  closedir(dir);
  return ok;
}

}  // namespace

std::string web_process_module_folder_under(const std::filesystem::path& base) {
  const std::string_view bytes = embedded_module();
  if (bytes.empty()) return {};
  const std::string root = base.string();
  const std::string app = root + "/talvenor";
  const std::string modules = app + "/web-process";
  const std::string folder = modules + "/" + sha256_hex(bytes);
  // The user's cache folder itself is made when missing but otherwise left as the user keeps it.
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!private_folder(app) || !private_folder(modules) || !private_folder(folder)) return {};
  const std::string path = folder + "/" + module_file_name;
  if (!file_holds_exactly(path, bytes)) {
    unlink(path.c_str());  // another file under our name: it is replaced, never used
    if (!place_module(folder, bytes) || !file_holds_exactly(path, bytes)) return {};
  }
  if (!only_the_module_in(folder)) return {};
  return folder;
}

std::string_view embedded_web_process_module() { return embedded_module(); }

const std::string& web_extensions_dir() {
  static const std::string dir = [] {
    std::string folder = web_process_module_folder_under(g_get_user_cache_dir());
    if (folder.empty())
      std::fputs("talvenor: the web-process module for session dialogs could not be written to a private "
                 "folder; a session page's long dialog texts will reach the program\n",
                 stderr);
    return folder;
  }();
  return dir;
}

}  // namespace talv::platform
