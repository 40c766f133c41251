#pragma once
// Whole-file reads and writes with the operating system's error texts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talv::files {

// "<message> (os error N)" with the C locale's message: "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

// Reads a whole regular file. A folder gives "Is a directory (os error 21)"; other non-regular files
// (fifos, devices, sockets) are refused without waiting on them: "Invalid argument (os error 22)".
Result<std::string> read_file(const std::filesystem::path& path);

// Reads a regular file as read_file does, handing it to `each` in pieces of at most `chunk` bytes, in
// order; stops early when `each` gives false. For files too large to hold whole.
Result<void> read_in_chunks(const std::filesystem::path& path, std::size_t chunk,
                            const std::function<bool(std::string_view)>& each);

// Replaces `path` with `bytes` so that a reader sees either the old or the new content, never a part:
// temporary file beside it (O_EXCL), fsync, rename over the old one, fsync of the folder.
// The folder must exist. The file gets `mode` (default owner-only).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Removes what write_file_atomic(path, …) left beside `path` when its process was killed mid-write: the
// temporaries of that name pattern whose writer is gone and that nobody holds. Failures are passed
// over (what cannot be removed now is tried again next time). Gives how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// Creates the folder (and missing parents) and makes the folder itself owner-only (0700).
Result<void> ensure_private_dir(const std::filesystem::path& path);

}  // namespace talv::files
