#include "core/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace files = talv::files;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("talv-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Files, OsErrorTextsAreTheCLocaleMessages) {
  EXPECT_EQ(files::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(files::os_error_text(13), "Permission denied (os error 13)");
  auto missing = files::read_file(dir / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = files::read_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(Files, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto r = files::read_file(dir / "pipe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid argument (os error 22)");
}

TEST_F(Files, AtomicWriteReplacesWholeFilePrivately) {
  const fs::path p = dir / "accounts.json";
  ASSERT_TRUE(files::write_file_atomic(p, "first"));
  ASSERT_TRUE(files::write_file_atomic(p, std::string(1 << 20, 'x')));
  auto back = files::read_file(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 1u << 20);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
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
  EXPECT_FALSE(files::ensure_private_dir(dir / "plain"));
}

}  // namespace
