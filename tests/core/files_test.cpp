/*
 * Tests the talv::files helpers against an empty folder that SetUp creates and TearDown deletes
 * for every test, so no test sees another's files. The helpers covered are error texts carrying
 * the errno number, reading that refuses directories and FIFOs, atomic replacement of a whole file
 * with owner-only permissions, creation and tightening of private directories, and the sweep of
 * temporaries left behind by writers. The last test forks a real writer and kills it partway
 * through a write, so the leftover it sweeps is one the code actually produced.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace files = talv::files;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps two test processes that run at the same time apart.
    // remove_all runs first to clear anything an earlier run with the same pid left behind.
    dir = fs::temp_directory_path() / ("talv-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Files, OsErrorTextsAreTheCLocaleMessages) {
  // The expected form is the C-locale strerror text followed by " (os error N)", where N is the
  // raw errno value.
  EXPECT_EQ(files::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(files::os_error_text(13), "Permission denied (os error 13)");
  auto missing = files::read_file(dir / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Reading a directory fails with the directory error's text; it does not return empty contents.
  auto folder = files::read_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(Files, FifoIsRefusedWithoutBlocking) {
  // The FIFO has no writer, so a plain blocking open of it would hang the test forever. read_file
  // has to refuse it with EINVAL's text instead.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto r = files::read_file(dir / "pipe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid argument (os error 22)");
}

TEST_F(Files, AtomicWriteReplacesWholeFilePrivately) {
  const fs::path p = dir / "accounts.json";
  ASSERT_TRUE(files::write_file_atomic(p, "first"));
  // The second write is 1 << 20 = 1048576 bytes, larger than "first". The size check then shows
  // that the file was replaced whole, not patched.
  ASSERT_TRUE(files::write_file_atomic(p, std::string(1 << 20, 'x')));
  auto back = files::read_file(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 1u << 20);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Only the owner's read and write bits are set on the replaced file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // write_file_atomic does not create missing parent folders; it reports ENOENT's text.
  auto no_dir = files::write_file_atomic(dir / "missing" / "f", "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "No such file or directory (os error 2)");
}

TEST_F(Files, PrivateDirIsCreatedWithParentsAndTightened) {
  const fs::path p = dir / "a" / "b";
  ASSERT_TRUE(files::ensure_private_dir(p));
  ASSERT_TRUE(fs::is_directory(p));
  ::chmod(p.c_str(), 0755);
  ASSERT_TRUE(files::ensure_private_dir(p));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(files::write_file_atomic(dir / "plain", "x"));
  // An existing regular file at the path counts as a failure; it is not replaced by a directory.
  EXPECT_FALSE(files::ensure_private_dir(dir / "plain"));
}

}  // namespace

namespace {

// Forks a child that exits at once and reaps it, then returns the pid of that finished process. A
// temporary whose name carries this pid looks like the leftover of a dead writer.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

// What a writer killed mid-write leaves is removed; what a live or locking writer holds, and
// anything that only looks similar, stays.
TEST_F(Files, StaleTemporariesOfAKilledWriterAreRemovedAndNothingElse) {
  // Temporaries of this target are named ".talvenor.tmp-<pid>-<n>-<n>", as the names below show.
  const fs::path target = dir / "talvenor";
  // A real leftover: a child writing a large file is killed the moment its temporary appears.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
  const std::string big(256u << 20, 'p');
  const pid_t writer = ::fork();
  if (writer == 0) {
    (void)files::write_file_atomic(target, big, 0755);
    ::_exit(0);
  }
  pollfd ready{watch, POLLIN, 0};
  // A 20000 ms timeout makes the test fail rather than hang if the child never creates a file.
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the writer made no temporary";
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(watch);
  // If the child exited normally, its write finished, no leftover exists and the rest of the test
  // would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it was killed";
  std::string leftover;
  // The killed writer's temporary is the only name that starts with its pid prefix.
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".talvenor.tmp-" + std::to_string(writer) + "-"))
      leftover = e.path().filename().string();
  ASSERT_FALSE(leftover.empty());

  const std::string gone = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getpid());
  // An unlocked temporary of a dead pid, with the expected pattern: this one must be removed.
  std::ofstream(dir / (".talvenor.tmp-" + gone + "-3-123456")) << "an older program's leftover";
  const std::vector<std::string> kept = {
      ".talvenor.tmp-" + alive + "-0-1",     // its writer still runs
      ".talvenor.tmp-" + gone + "-1-2",      // locked (a writer this process cannot see)
      ".talvenor.tmp-" + gone + "-x-2",      // not the pattern
      ".talvenor.tmp-" + gone + "-1-2-3",
      ".accounts.json.tmp-" + gone + "-1-2",  // another file's
      "talvenor.tmp-" + gone + "-1-2",
      "talvenor",
  };
  for (const auto& name : kept) std::ofstream(dir / name) << "x";
  const int held = ::open((dir / kept[1]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A directory and a symlink with matching names are not regular files, so they must survive the
  // sweep too.
  fs::create_directory(dir / (".talvenor.tmp-" + gone + "-4-4"));
  fs::create_symlink(dir / "talvenor", dir / (".talvenor.tmp-" + gone + "-5-5"));

  // Exactly 2 files are removed: the killed writer's temporary and the -3-123456 file.
  EXPECT_EQ(files::remove_stale_temporaries(target), 2u);
  EXPECT_FALSE(fs::exists(dir / leftover));
  EXPECT_FALSE(fs::exists(dir / (".talvenor.tmp-" + gone + "-3-123456")));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / (".talvenor.tmp-" + gone + "-4-4")));
  EXPECT_TRUE(fs::is_symlink(dir / (".talvenor.tmp-" + gone + "-5-5")));
  ::close(held);
  // A missing parent folder gives a count of 0, not an error.
  EXPECT_EQ(files::remove_stale_temporaries(dir / "missing-folder" / "talvenor"), 0u);
}
