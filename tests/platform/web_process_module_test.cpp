// The web-process module the program carries, written into the user's private folder: named by its
// content, used only when its bytes are exactly the program's, whatever was left there before.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/web_process_module.hpp"
#include "support/temp_folder.hpp"

namespace talv::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string content_name() {
  const auto bytes = embedded_web_process_module();
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

TEST(WebProcessModule, TheProgramCarriesALoadableModule) {
  const auto bytes = embedded_web_process_module();
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 4), std::string_view("\x7f" "ELF", 4));
}

// What may already be in the folder before a start: each time the folder given back holds exactly
// the program's module, alone, in folders of 0700.
TEST(WebProcessModule, WrittenIntoAPrivateFolderNamedByItsContentWhateverWasThere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> before;
  };
  test::TempFolder elsewhere;
  const fs::path decoy = elsewhere.path() / "decoy.so";
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"the module of the same content already written", [](const fs::path&) {}},
      {"another file under the module's name", [](const fs::path& f) { write(f / "libtalv_page_dialogs.so", "not ours"); }},
      {"a file of the same size but other bytes",
       [](const fs::path& f) {
         write(f / "libtalv_page_dialogs.so", std::string(embedded_web_process_module().size(), 'x'));
       }},
      {"a link under the module's name to a file elsewhere",
       [&](const fs::path& f) {
         write(decoy, "decoy");
         fs::remove(f / "libtalv_page_dialogs.so");
         fs::create_symlink(decoy, f / "libtalv_page_dialogs.so");
       }},
      {"another module beside it", [](const fs::path& f) { write(f / "libother.so", "other"); }},
      {"folders others may enter", [](const fs::path& f) {
         fs::permissions(f, fs::perms(0755));
         fs::permissions(f.parent_path(), fs::perms(0777));
       }},
  };
  test::TempFolder base;
  const fs::path expected = base.path() / "talvenor" / "web-process" / content_name();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (fs::exists(expected)) c.before(expected);
    EXPECT_EQ(web_process_module_folder_under(base.path()), expected.string());
    EXPECT_EQ(read_all(expected / "libtalv_page_dialogs.so"), embedded_web_process_module());
    EXPECT_FALSE(fs::is_symlink(expected / "libtalv_page_dialogs.so"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(expected)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"libtalv_page_dialogs.so"});
    for (const fs::path& folder : {expected.parent_path().parent_path(), expected.parent_path(), expected})
      EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(read_all(decoy), "decoy");
}

// A folder on the way that is a link (to a place another user could prepare) is never used.
TEST(WebProcessModule, AFolderOnTheWayThatIsALinkIsRefused) {
  test::TempFolder base, elsewhere;
  fs::create_directories(elsewhere.path() / "web-process");
  fs::create_directory_symlink(elsewhere.path(), base.path() / "talvenor");
  EXPECT_EQ(web_process_module_folder_under(base.path()), "");
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "web-process"));
}

}  // namespace
}  // namespace talv::platform
