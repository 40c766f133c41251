/*
 * Tests talv::protect, which seals text into strings that begin with "talv1:" using a key file and
 * opens them again. Each test points the key folder at its own temporary root with use_key_dir
 * before the first seal. TearDown points it elsewhere again, so no later call reaches the real
 * home folder. The cases cover round trips, values stored unsealed, tampered values and values
 * sealed under another key, creation and permissions of the key file, the XDG_STATE_HOME default,
 * and key files that are broken or unreadable.
 */
#include "core/protect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

namespace fs = std::filesystem;
namespace protect = talv::protect;

namespace {

class Protect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name give every test its own root; the key folder itself is left for
    // protect to create.
    root = fs::temp_directory_path() /
           ("talv-protect-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    protect::use_key_dir(root / "state" / "com.talvenor.app");
  }
  void TearDown() override {
    protect::use_key_dir(root / "unused");  // never fall back to the real home folder
    fs::remove_all(root);
  }
  // Reads a file's raw bytes through the files helper.
  static std::string file_bytes(const fs::path& p) { return *talv::files::read_file(p); }
  fs::path root;
};

TEST_F(Protect, RoundTripAndPlainValues) {
  // The plain values include an empty string and, through the length constructor, an embedded NUL
  // and a high byte.
  for (const std::string& plain : std::initializer_list<std::string>{"", "p@ss:word", "密码 with \"quotes\"", std::string("\0\xff", 2)}) {
    auto sealed = protect::protect_text(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(sealed->starts_with("talv1:"));
    // find("") always matches at 0, so for the empty plain the test searches for a byte that is
    // absent instead.
    EXPECT_EQ(sealed->find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(protect::unprotect_text(*sealed), plain);
  }
  // Two seals of the same text differ (fresh nonce).
  EXPECT_NE(*protect::protect_text("x"), *protect::protect_text("x"));
  // A value that was written without protection reads as itself.
  EXPECT_EQ(protect::unprotect_text("hunter2"), "hunter2");
  EXPECT_EQ(protect::unprotect_text(""), "");
}

TEST_F(Protect, TamperedTruncatedOrForeignValuesReadAsAbsent) {
  const std::string sealed = *protect::protect_text("secret");
  std::string tampered = sealed;
  // Index 10 lies past the 6-character prefix, so flipping it alters the sealed payload.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // Each damaged form reads as nullopt rather than as its raw text.
  for (const std::string& bad : {tampered, sealed.substr(0, sealed.size() - 4), std::string("talv1:"),
                                 std::string("talv1:!!!not base64"), sealed + "AAAA"})
    EXPECT_EQ(protect::unprotect_text(bad), std::nullopt) << bad;

  // A different key folder means a different key, so the earlier seal no longer opens.
  protect::use_key_dir(root / "other-user");
  EXPECT_EQ(protect::unprotect_text(sealed), std::nullopt);
}

TEST_F(Protect, KeyFileIsCreatedOncePrivatelyAndKept) {
  const fs::path dir = root / "state" / "com.talvenor.app";
  // The folder does not exist yet; the first seal creates it and the key file.
  ASSERT_FALSE(fs::exists(dir));
  const std::string sealed = *protect::protect_text("keep me");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key file holds exactly 32 bytes.
  EXPECT_EQ(st.st_size, 32);
  const std::string key = file_bytes(dir / "secret.key");

  protect::use_key_dir(dir);  // as on the next start
  // load_key reads the existing key rather than replacing it, and the folder holds nothing but the
  // key file.
  ASSERT_TRUE(protect::load_key());
  EXPECT_EQ(file_bytes(dir / "secret.key"), key);
  EXPECT_EQ(protect::unprotect_text(sealed), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Protect, DefaultFolderFollowsXdgStateHome) {
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_STATE_HOME", (root / "xdg").c_str(), 1);
  // An empty path selects the default folder under XDG_STATE_HOME.
  protect::use_key_dir({});
  const bool ok = bool(protect::protect_text("x"));
  // The variable is restored before any assertion, so a failure cannot leak it into later tests.
  if (old)
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(root / "xdg" / "com.talvenor.app" / "secret.key"));
}

TEST_F(Protect, BrokenKeyFileMakesProtectingFailAndIsNotReplaced) {
  const fs::path dir = root / "broken";
  fs::create_directories(dir);
  // A key file of the wrong size makes sealing fail with an error that names the file, and the
  // file is left as it is.
  std::ofstream(dir / "secret.key") << "too short";
  protect::use_key_dir(dir);
  auto sealed = protect::protect_text("secret");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().find("secret.key"), std::string::npos) << sealed.error();
  EXPECT_EQ(file_bytes(dir / "secret.key"), "too short");
  EXPECT_EQ(protect::unprotect_text("talv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
  // Values without the prefix still pass through even when no key is usable.
  EXPECT_EQ(protect::unprotect_text("plain"), "plain");

  // A key path that cannot be read as a file at all.
  const fs::path dir2 = root / "unreadable";
  // A directory at the key path cannot be read as a key, and it too is left in place.
  fs::create_directories(dir2 / "secret.key");
  protect::use_key_dir(dir2);
  auto again = protect::protect_text("secret");
  ASSERT_FALSE(again);
  EXPECT_TRUE(fs::is_directory(dir2 / "secret.key"));
}

}  // namespace
