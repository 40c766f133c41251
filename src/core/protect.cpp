/*
 * Seals and opens stored secrets with one per-user libsodium XChaCha20-Poly1305 key kept in a
 * file. Every public call goes through the mutex-guarded KeyState and key_locked. On first use,
 * key_locked picks the folder (use_key_dir's choice, else the XDG default), opens or creates the
 * key file, and caches the key until use_key_dir clears it. Creation writes a temporary file and
 * links it into place, so an existing key is read and never overwritten. protect_text puts a
 * random nonce before the ciphertext and base64-encodes both after kProtectedPrefix; open_text
 * reverses this and tells a foreign or damaged value apart from a key that cannot be read now.
 */
#include "core/protect.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

namespace talv::protect {
namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;
constexpr std::string_view kKeyFileName = "secret.key";
// This is authenticated with every value but not stored, so a value sealed under other associated
// data fails to open as not_ours.
constexpr std::string_view kAssociatedData = "talv1";

// Shared by every entry point and guarded by `mutex`; `key` caches the loaded key until
// use_key_dir wipes and clears it.
struct KeyState {
  std::mutex mutex;
  std::optional<std::filesystem::path> dir;  // chosen folder; default when unset
  std::optional<Key> key;
};

KeyState& state() {
  static KeyState s;
  return s;
}

Result<std::filesystem::path> default_key_dir() {
  // The XDG base directory rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / "com.talvenor.app";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "state" / "com.talvenor.app";
  return fail("no home folder (HOME is not set)");
}

Result<Key> read_key(int fd, const std::filesystem::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(files::os_error_text(errno));
  // Anything but a regular file of exactly the key size is rejected, including a FIFO that
  // key_locked opened without blocking.
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(Key)))
    return fail("key file " + file.string() + " is damaged (expected " + std::to_string(sizeof(Key)) + " bytes)");
  Key key{};
  std::size_t got = 0;
  // Loops over short reads and EINTR; reaching end of file before the full size is reported as
  // EIO.
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("key file " + file.string() + ": " + files::os_error_text(n < 0 ? errno : EIO));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Creates the key file without ever replacing one: the key is written to a private temporary file and
// linked into place, which fails if another process got there first.
Result<bool> create_key(const std::filesystem::path& dir, const std::filesystem::path& file) {
  // The temporary name carries the process id, and a leftover with the same name is removed first
  // so that O_EXCL can succeed.
  const std::filesystem::path temp = dir / (".secret.key.new-" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot create key file in " + dir.string() + ": " + files::os_error_text(errno));
  Key key{};
  randombytes_buf(key.data(), key.size());
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  const int write_errno = errno;
  ::close(fd);
  // The local copy is wiped whether or not the write succeeded.
  sodium_memzero(key.data(), key.size());
  if (!written) {
    ::unlink(temp.c_str());
    return fail("cannot write key file " + temp.string() + ": " + files::os_error_text(write_errno));
  }
  // link fails with EEXIST when a key file already exists; that returns false rather than an
  // error, so the caller goes on to read the existing key.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (!linked && link_errno != EEXIST)
    return fail("cannot create key file " + file.string() + ": " + files::os_error_text(link_errno));
  // The folder is synced so that the new directory entry reaches the disk.
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return linked;
}

// Caller holds the state mutex.
Result<const Key*> key_locked(KeyState& s) {
  if (s.key) return &*s.key;
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::filesystem::path dir;
  if (s.dir) {
    dir = *s.dir;
  } else {
    auto d = default_key_dir();
    if (!d) return fail(std::move(d.error()));
    dir = *d;
  }
  if (auto made = files::ensure_private_dir(dir); !made)
    return fail("cannot create key folder " + dir.string() + ": " + made.error());
  const std::filesystem::path file = dir / kKeyFileName;
  // There are two passes: open and read, else create and try again. If the file is still missing
  // on the second pass, the loop ends after the second create and the failure below is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NONBLOCK keeps open from waiting when a FIFO stands at that path.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      auto key = read_key(fd, file);
      ::close(fd);
      if (!key) return fail(std::move(key.error()));
      s.key = *key;
      sodium_memzero(key->data(), key->size());
      return &*s.key;
    }
    if (errno != ENOENT) return fail("cannot open key file " + file.string() + ": " + files::os_error_text(errno));
    if (auto created = create_key(dir, file); !created) return fail(std::move(created.error()));
  }
  return fail("key file " + file.string() + " vanished while it was created");
}

}  // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

Result<void> load_key() {
  KeyState& s = state();
  std::lock_guard lock(s.mutex);
  auto key = key_locked(s);
  if (!key) return fail(std::move(key.error()));
  return {};
}

void use_key_dir(const std::filesystem::path& dir) {
  KeyState& s = state();
  std::lock_guard lock(s.mutex);
  if (dir.empty())
    s.dir.reset();
  else
    s.dir = dir;
  // The old key is wiped before it is reset, so the next use loads the key from the new folder.
  if (s.key) sodium_memzero(s.key->data(), s.key->size());
  s.key.reset();
}

Result<std::string> protect_text(std::string_view plain) {
  KeyState& s = state();
  std::lock_guard lock(s.mutex);
  auto key = key_locked(s);
  if (!key) return fail("cannot protect the secret: " + key.error());
  // The layout is the nonce followed by ciphertext and tag: 5 bytes of plain text give 24 + 5 + 16
  // = 45 bytes, which is 60 base64 characters after the prefix.
  std::vector<unsigned char> sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = sealed.data();
  // A fresh random nonce is drawn per call, so sealing the same text twice gives different output.
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &sealed_len,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), nullptr, nonce,
      (*key)->data());
  const std::size_t total = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + static_cast<std::size_t>(sealed_len);
  std::string out(kProtectedPrefix);
  std::string b64(sodium_base64_encoded_len(total, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), sealed.data(), total, sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return out + b64;
}

std::expected<std::string, OpenFailure> open_text(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  const auto not_ours = std::unexpected(OpenFailure{OpenFailure::not_ours, "sealed with another key or damaged"});
  const std::string_view b64 = stored.substr(kProtectedPrefix.size());
  // The buffer has room for the decoded bytes with a margin. `end` must reach the end of the
  // input, so trailing characters make the value not_ours.
  std::vector<unsigned char> sealed(b64.size() * 3 / 4 + 3);
  std::size_t sealed_len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &sealed_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    return not_ours;
  constexpr std::size_t overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // A value too short to hold nonce and tag is rejected before the key is touched, so damage never
  // shows up as key_unavailable.
  if (sealed_len < overhead) return not_ours;
  KeyState& s = state();
  std::lock_guard lock(s.mutex);
  auto key = key_locked(s);
  if (!key) return std::unexpected(OpenFailure{OpenFailure::key_unavailable, std::move(key.error())});
  std::string plain(sealed_len - overhead, '\0');
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
          sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          sealed_len - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), sealed.data(),
          (*key)->data()) != 0)
    return not_ours;
  plain.resize(static_cast<std::size_t>(plain_len));
  return plain;
}

// Callers here cannot tell a foreign value from an unreadable key; open_text keeps that
// difference.
std::optional<std::string> unprotect_text(std::string_view stored) {
  auto opened = open_text(stored);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace talv::protect
