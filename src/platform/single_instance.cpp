#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"

namespace talv::platform {
namespace {

constexpr std::size_t max_message = 64 * 1024;
constexpr guint connection_timeout_ms = 2000;

int lock_fd = -1;
int older_lock_fd = -1;  // the lock where versions before the data folder's lock took theirs
int listen_fd = -1;
guint listen_source = 0;
std::string socket_path;  // where this process listens (or listened before a pause)
SecondInstanceHandler second_handler;

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<std::string> private_folder(std::string_view identifier) {
  std::string folder = instance_folder(identifier);
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime && g_path_is_absolute(runtime))
    return folder;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(folder + ": " + errno_text(errno));
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return fail(folder + ": " + errno_text(errno));
  // Another user's folder (or a link) in /tmp must not hold our lock and socket.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return fail(folder + " is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return fail(folder + ": " + errno_text(errno));
  return folder;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// Sends this start's arguments and working folder to the running instance.
bool hand_over(const std::string& path, const std::vector<std::string>& args) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = socket_address(path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  std::string message = json::compact(json::Value{{"args", args}, {"cwd", cwd}});
  if (message.size() > max_message) message = json::compact(json::Value{{"args", json::Value::array()}, {"cwd", ""}});
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(fd);
  return sent == message.size();
}

struct Connection {
  int fd;
  std::string data;
  guint watch = 0;
  guint timeout = 0;
};

void finish(Connection* c, bool deliver) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timeout) g_source_remove(c->timeout);
  close(c->fd);
  if (deliver && second_handler) {
    auto parsed = json::parse(c->data);
    if (parsed && parsed->is_object()) {
      std::vector<std::string> args;
      std::string cwd;
      if (auto a = parsed->find("args"); a != parsed->end() && a->is_array())
        for (const auto& item : *a)
          if (item.is_string()) args.push_back(item.get<std::string>());
      if (auto w = parsed->find("cwd"); w != parsed->end() && w->is_string()) cwd = w->get<std::string>();
      second_handler(std::move(args), std::move(cwd));
    }
    // Garbage is ignored: the running instance stays as it is.
  }
  delete c;
}

gboolean connection_readable_cb(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  char buffer[4096];
  ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    c->data.append(buffer, static_cast<std::size_t>(n));
    if (c->data.size() <= max_message) return G_SOURCE_CONTINUE;
    c->watch = 0;
    finish(c, false);  // oversized: dropped
    return G_SOURCE_REMOVE;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  c->watch = 0;
  finish(c, n == 0);
  return G_SOURCE_REMOVE;
}

gboolean connection_timeout_cb(gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->timeout = 0;
  finish(c, false);  // a connection that never finishes writing is dropped
  return G_SOURCE_REMOVE;
}

gboolean accept_cb(gint, GIOCondition, gpointer) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    close(fd);  // another user's start is none of ours
    return G_SOURCE_CONTINUE;
  }
  auto* c = new Connection{fd, {}};
  c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), connection_readable_cb, c);
  c->timeout = g_timeout_add(connection_timeout_ms, connection_timeout_cb, c);
  return G_SOURCE_CONTINUE;
}

Result<void> listen_on(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return fail(path + ": path too long for a socket");
  // We hold the lock: whatever is at the path (a stale socket of a crashed run, a stray file) is stale.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text(errno));
  sockaddr_un addr = socket_address(path);
  mode_t old = umask(0077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || listen(fd, 16) != 0) {
    int err = errno;
    close(fd);
    return fail(path + ": " + errno_text(err));
  }
  listen_fd = fd;
  // A later start finds the socket through the lock file, whatever its own environment.
  if (lock_fd >= 0) {
    if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, path.data(), path.size(), 0) != static_cast<ssize_t>(path.size())) {
      int err = errno;
      close(fd);
      listen_fd = -1;
      unlink(path.c_str());
      return fail("instance.lock: " + errno_text(err));
    }
  }
  return {};
}

// The socket the holder of the lock file listens on, as it wrote it there; empty while it has not.
std::string holder_socket(int lock_file) {
  char buffer[sizeof(sockaddr_un::sun_path)];
  ssize_t n = pread(lock_file, buffer, sizeof buffer, 0);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Tells data folders apart in a shared private folder (32-bit FNV-1a of the path, hexadecimal).
std::string folder_tag(const std::filesystem::path& data_dir) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : data_dir.string()) h = (h ^ c) * 16777619u;
  char out[9];
  std::snprintf(out, sizeof out, "%08x", h);
  return out;
}

// The pid of the process holding a flock on the open file, from /proc/locks; 0 when none is listed.
pid_t flock_holder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  auto text = files::read_file("/proc/locks");
  if (!text) return 0;
  std::istringstream locks(*text);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    // Waiters are listed as "N: -> FLOCK ..."; only the holder counts.
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (fields >> mode >> access >> pid >> device && device == id) return static_cast<pid_t>(pid);
  }
  return 0;
}

// Takes the flock of the lock file at `path` (created owner-only), trying again for five seconds
// while another process holds it. After each refusal `while_held` may settle this start instead (the
// file is then closed); when the time runs out the start fails with `unanswered`.
struct TakenLock {
  int fd = -1;                          // the locked file
  std::optional<InstanceRole> settled;  // what `while_held` decided; fd is -1 then
};
Result<TakenLock> take_lock(const std::string& path, const std::string& unanswered,
                            const std::function<std::optional<InstanceRole>(int fd)>& while_held) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(path + ": " + errno_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return TakenLock{fd, std::nullopt};
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int err = errno;
      close(fd);
      return fail(path + ": " + errno_text(err));
    }
    if (auto role = while_held(fd)) {
      close(fd);
      return TakenLock{-1, role};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      close(fd);
      return fail(unanswered);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Whether the older versions' lock is held by a current version for another data folder: that
// holder wrote its pid and data folder into the file, and the kernel names the same pid as holder.
bool held_for_another_data_folder(int fd, const std::filesystem::path& data_dir) {
  char buffer[4096];
  ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  std::string text(buffer, static_cast<std::size_t>(n));
  auto newline = text.find('\n');
  if (newline == std::string::npos) return false;
  long pid = std::strtol(text.c_str(), nullptr, 10);
  return pid > 0 && pid == flock_holder(fd) && text.substr(newline + 1) != data_dir.string();
}

// Versions before the lock moved into the data folder locked <folder>/<identifier>.lock and listened
// on <folder>/<identifier>.sock. While one of them runs, this start hands over to it or ends saying
// so; otherwise this process holds that lock too, so such a version started later does not run beside it.
Result<InstanceRole> take_older_versions_lock(const std::string& folder, std::string_view identifier,
                                              const std::filesystem::path& data_dir,
                                              const std::vector<std::string>& args) {
  const std::string path = folder + "/" + std::string(identifier) + ".lock";
  const std::string older_socket = folder + "/" + std::string(identifier) + ".sock";
  auto taken = take_lock(path,
                         "an older version of the program is running (it holds " + path +
                             ") and does not answer; quit it, then start the program again",
                         [&](int held) -> std::optional<InstanceRole> {
                           // One lock per private folder: only one data folder can have it.
                           if (held_for_another_data_folder(held, data_dir)) return InstanceRole::first;
                           if (hand_over(older_socket, args)) return InstanceRole::handed_over;
                           return std::nullopt;
                         });
  if (!taken) return fail(std::move(taken.error()));
  if (taken->settled) return *taken->settled;
  const int fd = taken->fd;
  const std::string mark = std::to_string(getpid()) + "\n" + data_dir.string();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
    int err = errno;
    close(fd);
    return fail(path + ": " + errno_text(err));
  }
  older_lock_fd = fd;
  return InstanceRole::first;
}

}  // namespace

std::string instance_folder(std::string_view identifier) {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime && g_path_is_absolute(runtime))
    return runtime;
  return "/tmp/" + std::string(identifier) + "-" + std::to_string(getuid());
}

Result<InstanceRole> acquire_single_instance(std::string_view identifier, const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& args) {
  auto folder = private_folder(identifier);
  if (!folder) return fail(folder.error());
  const std::string lock_path = (data_dir / "instance.lock").string();
  // A holder that is ending (a restart in progress) has closed its socket: the wait goes on instead
  // of handing over to it.
  auto taken = take_lock(lock_path, "another instance holds " + lock_path + " but does not answer",
                         [&](int held) -> std::optional<InstanceRole> {
                           if (auto holder = holder_socket(held); !holder.empty() && hand_over(holder, args))
                             return InstanceRole::handed_over;
                           return std::nullopt;
                         });
  if (!taken) return fail(std::move(taken.error()));
  if (taken->settled) return *taken->settled;
  lock_fd = taken->fd;
  auto older = take_older_versions_lock(*folder, identifier, data_dir, args);
  if (!older || *older == InstanceRole::handed_over) {
    release_single_instance();
    return older;
  }
  // In the data folder when the path fits a socket address, else in the private folder under a name
  // of this data folder's own.
  std::string sock_path = (data_dir / "instance.sock").string();
  if (sock_path.size() >= sizeof(sockaddr_un::sun_path))
    sock_path = *folder + "/" + std::string(identifier) + "-" + folder_tag(data_dir) + ".sock";
  socket_path = sock_path;
  if (auto listening = listen_on(sock_path); !listening) {
    release_single_instance();
    return fail(listening.error());
  }
  return InstanceRole::first;
}

void start_instance_listener(SecondInstanceHandler handler) {
  second_handler = std::move(handler);
  if (listen_fd >= 0 && !listen_source) listen_source = g_unix_fd_add(listen_fd, G_IO_IN, accept_cb, nullptr);
}

void pause_instance_listener() {
  if (listen_source) g_source_remove(listen_source);
  listen_source = 0;
  if (listen_fd >= 0) {
    close(listen_fd);
    unlink(socket_path.c_str());
  }
  listen_fd = -1;
}

Result<void> resume_instance_listener() {
  if (lock_fd < 0 || listen_fd >= 0) return {};
  if (auto listening = listen_on(socket_path); !listening) return listening;
  if (second_handler) listen_source = g_unix_fd_add(listen_fd, G_IO_IN, accept_cb, nullptr);
  return {};
}

void release_single_instance() {
  pause_instance_listener();
  // The older versions' lock goes first: a successor that has the data folder's lock finds it free.
  if (older_lock_fd >= 0) close(older_lock_fd);
  older_lock_fd = -1;
  if (lock_fd >= 0) close(lock_fd);  // closing the last descriptor releases the flock
  lock_fd = -1;
}

}  // namespace talv::platform
