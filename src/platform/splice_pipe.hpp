#pragma once
// Moving bytes from one socket to another through a kernel pipe (splice(2)), so that they are never
// copied into the process. Every call is non-blocking; the caller waits for readiness itself.
#include <cstddef>
#include <system_error>

namespace talv::platform {

// One pipe, both ends non-blocking. Move-only; closes its ends.
struct SplicePipe {
  int read_end = -1;
  int write_end = -1;
  SplicePipe() = default;
  SplicePipe(SplicePipe&& other) noexcept;
  SplicePipe& operator=(SplicePipe&& other) noexcept;
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  ~SplicePipe();
};

// The outcome of one step: `bytes` moved, or `error` (would_block / resource_unavailable_try_again
// when the caller should wait for readiness). Zero bytes and no error from a socket means end of stream.
struct SpliceStep {
  std::size_t bytes = 0;
  std::error_code error;
};

// Fails with the system's error when no pipe can be made (out of descriptors, for one).
std::error_code make_splice_pipe(SplicePipe& pipe);

// Up to `limit` bytes from a non-blocking socket into the pipe.
SpliceStep splice_socket_to_pipe(int socket, const SplicePipe& pipe, std::size_t limit);
// Up to `count` bytes from the pipe into a non-blocking socket.
SpliceStep splice_pipe_to_socket(const SplicePipe& pipe, int socket, std::size_t count);
// Plain read of what the pipe holds, for when the socket refuses splice after bytes entered the pipe.
SpliceStep read_from_pipe(const SplicePipe& pipe, void* into, std::size_t count);

// True for the errors by which the system says that splice cannot be used for these descriptors at
// all, so a plain copy should take over.
bool splice_is_refused(const std::error_code& error);

// Whether a step should wait for readiness and try again.
bool splice_would_block(const std::error_code& error);

}  // namespace talv::platform
