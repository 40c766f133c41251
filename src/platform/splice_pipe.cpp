/*
 * Wraps Linux splice(2) in calls that each take one non-blocking step and report it as a
 * SpliceStep: the bytes moved, or the errno of the failure. make_splice_pipe comes first: it sets
 * SIGPIPE to ignored once per process, but only while SIGPIPE still has its default action, then
 * opens both pipe ends non-blocking and close-on-exec. Bytes go from a socket into the write end,
 * then from the read end to a socket; read_from_pipe drains the read end by plain read when the
 * second leg is refused. splice_is_refused and splice_would_block sort a step's error so the
 * caller can fall back or wait.
 */
#include "platform/splice_pipe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace talv::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A negative result takes errno at once, before another call can overwrite it; zero stays a
// success with zero bytes.
SpliceStep step_of(ssize_t result) {
  if (result < 0) return {0, last_error()};
  return {static_cast<std::size_t>(result), {}};
}

void close_ends(SplicePipe& pipe) {
  if (pipe.read_end >= 0) ::close(pipe.read_end);
  if (pipe.write_end >= 0) ::close(pipe.write_end);
  // Both ends go to -1, so a later close_ends, such as the destructor's, closes nothing twice.
  pipe.read_end = pipe.write_end = -1;
}

// A splice into a socket whose peer has gone raises SIGPIPE (unlike send, it takes no MSG_NOSIGNAL),
// and the default action would end the whole program for one closed tunnel.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // Only the default action is replaced, so a handler or SIG_IGN that the program set already
    // stays.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

}  // namespace

SplicePipe::SplicePipe(SplicePipe&& other) noexcept
    : read_end(std::exchange(other.read_end, -1)), write_end(std::exchange(other.write_end, -1)) {}

SplicePipe& SplicePipe::operator=(SplicePipe&& other) noexcept {
  if (this != &other) {
    close_ends(*this);
    read_end = std::exchange(other.read_end, -1);
    write_end = std::exchange(other.write_end, -1);
  }
  return *this;
}

SplicePipe::~SplicePipe() { close_ends(*this); }

std::error_code make_splice_pipe(SplicePipe& pipe) {
  ignore_sigpipe_once();
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return last_error();
  // Assigning an empty pipe first closes any ends `pipe` held before.
  pipe = SplicePipe{};
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];
  return {};
}

SpliceStep splice_socket_to_pipe(int socket, const SplicePipe& pipe, std::size_t limit) {
  return step_of(::splice(socket, nullptr, pipe.write_end, nullptr, limit, SPLICE_F_MOVE | SPLICE_F_NONBLOCK));
}

SpliceStep splice_pipe_to_socket(const SplicePipe& pipe, int socket, std::size_t count) {
  return step_of(::splice(pipe.read_end, nullptr, socket, nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK));
}

SpliceStep read_from_pipe(const SplicePipe& pipe, void* into, std::size_t count) {
  return step_of(::read(pipe.read_end, into, count));
}

bool splice_is_refused(const std::error_code& error) {
  const int code = error.value();
  return error.category() == std::system_category() &&
         (code == EINVAL || code == ENOSYS || code == EPERM || code == EOPNOTSUPP || code == ENOTSUP);
}

bool splice_would_block(const std::error_code& error) {
  return error.category() == std::system_category() && (error.value() == EAGAIN || error.value() == EWOULDBLOCK);
}

}  // namespace talv::platform
