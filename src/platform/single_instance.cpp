#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/json.hpp"

namespace talv::platform {
namespace {

constexpr std::size_t max_message = 64 * 1024;
constexpr guint connection_timeout_ms = 2000;

int lock_fd = -1;
int listen_fd = -1;
guint listen_source = 0;
std::string socket_path;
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
  socket_path = path;
  return {};
}

}  // namespace

std::string instance_folder(std::string_view identifier) {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime && g_path_is_absolute(runtime))
    return runtime;
  return "/tmp/" + std::string(identifier) + "-" + std::to_string(getuid());
}

Result<InstanceRole> acquire_single_instance(std::string_view identifier, const std::vector<std::string>& args) {
  auto folder = private_folder(identifier);
  if (!folder) return fail(folder.error());
  std::string lock_path = *folder + "/" + std::string(identifier) + ".lock";
  std::string sock_path = *folder + "/" + std::string(identifier) + ".sock";
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(lock_path + ": " + errno_text(errno));
  // A holder that is ending (a restart in progress) releases the lock without answering: retry for
  // a while instead of handing over to it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int err = errno;
      close(fd);
      return fail(lock_path + ": " + errno_text(err));
    }
    if (hand_over(sock_path, args)) {
      close(fd);
      return InstanceRole::handed_over;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      close(fd);
      return fail("another instance holds " + lock_path + " but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lock_fd = fd;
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

void release_single_instance() {
  if (listen_source) g_source_remove(listen_source);
  listen_source = 0;
  if (listen_fd >= 0) {
    close(listen_fd);
    unlink(socket_path.c_str());
  }
  listen_fd = -1;
  if (lock_fd >= 0) close(lock_fd);  // closing the last descriptor releases the flock
  lock_fd = -1;
}

}  // namespace talv::platform
