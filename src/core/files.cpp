/*
 * Wraps POSIX calls for reading whole files, replacing a file so a crash never leaves it half
 * written, clearing leftover temporaries, and making owner-only folders. Every errno becomes a
 * message through os_error_text. read_file builds on read_in_chunks, which refuses anything but a
 * regular file before it reads. write_file_atomic writes a uniquely named, locked temporary beside
 * the target and renames it over the target. remove_stale_temporaries recognizes those names and
 * deletes only those whose writer process is gone and whose lock it can take.
 */
#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talv::files {
namespace {

// Closes on every return path.
struct Fd {
  // -1 means nothing to close. Code that closes the descriptor itself sets this back to -1 first,
  // as write_file_atomic does, so the destructor does not close it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write may accept fewer bytes than asked: each pass drops what was written. An
// interrupted call (EINTR) is retried, not reported, and empty input returns success at once.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string os_error_text(int errno_value) {
  // strerror_l with a fixed C locale: thread-safe and independent of the user's language.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* message = c_locale ? strerror_l(errno_value, c_locale) : "Unknown error";
  return std::string(message) + " (os error " + std::to_string(errno_value) + ")";
}

Result<void> read_in_chunks(const std::filesystem::path& path, std::size_t chunk,
                            const std::function<bool(std::string_view)>& each) {
  // O_NONBLOCK keeps open from waiting on a fifo that has no writer, so the type checks below can
  // refuse it.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // A fifo or device could block or never end.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  // A chunk of 0 is raised to 1 byte so that read always has room and the loop makes progress.
  std::vector<char> buf(std::max<std::size_t>(chunk, 1));
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // End of file (n == 0) and a false from `each` both end in success. Each piece points into the
    // reused buffer, so it is valid only during that call.
    if (n == 0 || !each(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return {};
  }
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  std::error_code ec;
  // The size is only a hint for reserving. If it cannot be read, reading goes on without it, and
  // any real error comes from read_in_chunks.
  if (const auto size = std::filesystem::file_size(path, ec); !ec) out.reserve(static_cast<std::size_t>(size));
  auto read = read_in_chunks(path, 65536, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // Shared by all calls in the process, so two writers of the same path in the same clock tick
  // still get different names.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::path temp;
  Fd f;
  // Up to 16 names are tried, and only EEXIST leads to another try. For /d/a.json a name looks
  // like ".a.json.tmp-<pid>-<n>-<stamp>" inside /d, so the later rename stays within one folder.
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + std::string.
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter++);
    name += '-';
    name += std::to_string(stamp % 1000000);
    temp = dir / name;
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (f.fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  // All 16 names already existed.
  if (f.fd < 0) return fail(os_error_text(EEXIST));
  // Held until the descriptor closes: marks the temporary as in use for remove_stale_temporaries.
  ::flock(f.fd, LOCK_EX);
  // Every failure after creation removes the temporary so that it does not stay beside the target.
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  // The umask may have taken bits away; the caller's mode is what the file must have.
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return failed(errno);
  if (auto w = write_all(f.fd, bytes); !w) {
    ::unlink(temp.c_str());
    return w;
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on
  // content that was never written out.
  if (::fsync(f.fd) != 0) return failed(errno);
  // The descriptor is taken out of Fd before closing so the destructor cannot close it again. A
  // close error is reported, and closing also releases the lock.
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  // Make the rename itself durable.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // A failure to open or sync the folder is not reported, because the replacement has already
  // taken place.
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

namespace {

// The writer's pid when `name` is ".<file>.tmp-<pid>-<n>-<stamp>" as write_file_atomic makes them.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view file) {
  std::string prefix = ".";  // appended piece by piece, as in write_file_atomic
  prefix += file;
  prefix += ".tmp-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  long long numbers[3] = {};
  // Exactly three runs of digits must follow, split by '-', with nothing after them. For file
  // "a.json", ".a.json.tmp-42-7-123456" gives 42, while a pid of 0, one above INT32_MAX, or any
  // trailing suffix gives nothing.
  for (int i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // At most 18 digits keeps the value within long long, so stoll cannot throw.
    if (digits == 0 || digits > 18) return std::nullopt;
    numbers[i] = std::stoll(std::string(name.substr(0, digits)));
    name.remove_prefix(digits);
    if (i < 2) {
      if (name.empty() || name.front() != '-') return std::nullopt;
      name.remove_prefix(1);
    }
  }
  if (!name.empty() || numbers[0] <= 0 || numbers[0] > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(numbers[0]);
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string file = path.filename().string();
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return 0;
  // The listing works on a duplicate descriptor, so closedir leaves d.fd open for the openat and
  // unlinkat calls below.
  DIR* listing = ::fdopendir(::fcntl(d.fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return 0;
  // Names are collected first and removed only after the listing is closed, so unlinking does not
  // happen during readdir.
  std::vector<std::string> candidates;
  while (dirent* entry = ::readdir(listing)) {
    auto writer = temporary_writer(entry->d_name, file);
    // Only a writer that is gone leaves a temporary behind for good.
    if (writer && ::kill(*writer, 0) != 0 && errno == ESRCH) candidates.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& name : candidates) {
    // O_NOFOLLOW refuses a symlink with a temporary's name, and O_NONBLOCK avoids waiting on a
    // fifo. Any entry that fails a check is skipped and not counted.
    Fd f{::openat(d.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) continue;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A writer in another pid namespace still holds its lock.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(d.fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Parents get default permissions, and only the final folder is made or reset to 0700. An existing
// folder keeps its contents and is chmod'ed only when its permission bits differ. An existing
// non-folder gives ENOTDIR.
Result<void> ensure_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail(os_error_text(errno));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace talv::files
