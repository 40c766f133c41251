/*
 * Tests where the data folder is placed and how it is created. data_folder_from uses XDG_DATA_HOME
 * only when it is an absolute path, otherwise HOME/.local/share. It fails when neither gives an
 * absolute path. create_sessions_folder makes the folder and its "sessions" subfolder with mode
 * 0700.
 */
#include "app/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.hpp"

namespace talv::app {
namespace {

namespace fs = std::filesystem;

// An empty or relative XDG_DATA_HOME is passed over for HOME. A missing, empty or relative HOME
// with no usable XDG_DATA_HOME gives no folder.
TEST(DataFolder, PrefersAnAbsoluteXdgDataHomeThenHome) {
  EXPECT_EQ(data_folder_from("/x/data", "/home/u", "com.talvenor.app").value(), fs::path("/x/data/com.talvenor.app"));
  EXPECT_EQ(data_folder_from(nullptr, "/home/u", "com.talvenor.app").value(),
            fs::path("/home/u/.local/share/com.talvenor.app"));
  EXPECT_EQ(data_folder_from("", "/home/u", "id").value(), fs::path("/home/u/.local/share/id"));
  EXPECT_EQ(data_folder_from("relative/data", "/home/u", "id").value(), fs::path("/home/u/.local/share/id"));
  EXPECT_FALSE(data_folder_from(nullptr, nullptr, "id").has_value());
  EXPECT_FALSE(data_folder_from("relative", "", "id").has_value());
  EXPECT_FALSE(data_folder_from(nullptr, "relative-home", "id").has_value());
}

// Missing parent folders are created along the way. Only the data folder and "sessions" are
// checked for mode 0700. A second call on folders that already exist also succeeds.
TEST(DataFolder, FirstStartCreatesDataFolderAndSessionsPrivately) {
  test::TempFolder root;
  fs::path data = root.path() / "share" / "deeper" / "com.talvenor.app";
  ASSERT_TRUE(create_sessions_folder(data).has_value());
  for (const fs::path& p : {data, data / "sessions"}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // A second start finds everything in place.
  EXPECT_TRUE(create_sessions_folder(data).has_value());
}

// A regular file stands where a parent folder must go, so creation fails. The error carries the OS
// text with its "(os error N)" suffix.
TEST(DataFolder, FileSystemErrorFailsWithTheOsText) {
  test::TempFolder root;
  std::ofstream(root.path() / "blocker") << "a file where a folder should be";
  auto made = create_sessions_folder(root.path() / "blocker" / "com.talvenor.app");
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().find("(os error "), std::string::npos) << made.error();
}

}  // namespace
}  // namespace talv::app
