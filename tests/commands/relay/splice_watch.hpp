#pragma once
// A runtime whose threads' splice calls pass through the test: each is trapped (seccomp), counted,
// then made for real, or refused, or held on its thread, as the test asks. Shows that splice ran,
// and reaches what no system refuses on cue: a refusal after bytes entered the pipe, a step that
// takes its thread for a while.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "relay_test_kit.hpp"

namespace talv::relay::testkit {

struct SpliceCounts {
  std::atomic<long> calls{0};
  std::atomic<long> into_pipes{0};          // bytes moved from a socket into a pipe
  std::atomic<long> out_of_pipes{0};        // bytes moved from a pipe into a socket
  std::atomic<long> refused_with_bytes{0};  // refusals of a pipe that held bytes

  // Policy, set before the traffic starts.
  std::atomic<bool> refuse_pipe_to_socket{false};
  // Holds the first pipe-to-socket step that finds the socket full, until `release` or the limit.
  std::atomic<bool> hold_first_full_write{false};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::atomic<bool> gave_up{false};
  std::chrono::milliseconds hold_limit{8000};
};

namespace splice_watch_detail {

inline std::atomic<SpliceCounts*> current{nullptr};

inline bool is_pipe(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Async-signal-safe only: plain system calls and atomics.
inline void on_sigsys(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
  const int saved_errno = errno;
  auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  SpliceCounts* counts = current.load();
  const int fd_in = static_cast<int>(regs[REG_RDI]);
  const int fd_out = static_cast<int>(regs[REG_RDX]);
  const bool pipe_to_socket = is_pipe(fd_in) && !is_pipe(fd_out);
  if (counts) ++counts->calls;
  if (counts && pipe_to_socket && counts->refuse_pipe_to_socket) {
    int held_bytes = 0;
    if (::ioctl(fd_in, FIONREAD, &held_bytes) == 0 && held_bytes > 0) ++counts->refused_with_bytes;
    regs[REG_RAX] = -EINVAL;
    errno = saved_errno;
    return;
  }
  const long result = ::syscall(SYS_splice, fd_in, regs[REG_RSI], fd_out, regs[REG_R10], regs[REG_R8],
                                static_cast<long>(static_cast<unsigned>(regs[REG_R9]) | SPLICE_F_GIFT));
  regs[REG_RAX] = result < 0 ? -errno : result;
  if (counts && result > 0) (pipe_to_socket ? counts->out_of_pipes : counts->into_pipes) += result;
  if (counts && pipe_to_socket && result < 0 && errno == EAGAIN && counts->hold_first_full_write &&
      !counts->held.exchange(true)) {
    const timespec step{0, 1000000};
    for (auto waited = std::chrono::milliseconds(0); !counts->release; waited += std::chrono::milliseconds(1)) {
      if (waited >= counts->hold_limit) {
        counts->gave_up = true;
        break;
      }
      ::nanosleep(&step, nullptr);
    }
  }
  errno = saved_errno;
#else
  (void)context;
#endif
}

// splice without SPLICE_F_GIFT traps; the handler's own call carries it (splice ignores the flag).
inline bool trap_splice_on_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_splice, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[5])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, SPLICE_F_GIFT, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace splice_watch_detail

// Four threads like the application's runtime, each with the trap; `ready` is false where seccomp
// or the trap cannot be had (then the test skips).
class SpliceWatchRuntime {
 public:
  SpliceWatchRuntime() {
#if defined(__x86_64__)
    struct sigaction action {};
    action.sa_sigaction = splice_watch_detail::on_sigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    handler_installed_ = ::sigaction(SIGSYS, &action, &previous_) == 0;
    splice_watch_detail::current = &counts;
    threads_.emplace(splice_watch_detail::trap_splice_on_this_thread);
#endif
  }
  SpliceWatchRuntime(const SpliceWatchRuntime&) = delete;
  SpliceWatchRuntime& operator=(const SpliceWatchRuntime&) = delete;
  ~SpliceWatchRuntime() {
    counts.release = true;
    threads_.reset();
    splice_watch_detail::current = nullptr;
#if defined(__x86_64__)
    ::sigaction(SIGSYS, &previous_, nullptr);
#endif
  }
  bool ready() const { return handler_installed_ && threads_ && threads_->ready(); }
  boost::asio::any_io_executor executor() { return threads_->executor(); }

  SpliceCounts counts;

 private:
  bool handler_installed_ = false;
  struct sigaction previous_ {};
  std::optional<SetUpThreadsRuntime> threads_;
};

}  // namespace talv::relay::testkit
