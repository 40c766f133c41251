// The names and folders a session's downloads get, with no display.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/download_names.hpp"

namespace talv::platform {
namespace {

TEST(DownloadNames, ThePagesSuggestionBecomesOnePlainFileName) {
  struct Case {
    std::string suggested, stored;
  };
  const Case cases[] = {
      {"报告.pdf", "报告.pdf"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\Windows\\evil.bat", "evil.bat"},
      {"/etc/passwd", "passwd"},
      {"  ...hidden.txt", "hidden.txt"},
      {"trailing. . ", "trailing"},
      {"a\x01" "b\x1b[31m\x7f.txt", "ab[31m.txt"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"LPT1.tar.gz", "_LPT1.tar.gz"},
      {"COM10.txt", "COM10.txt"},
      {"console.txt", "console.txt"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"bad\xff\xfe.txt", "bad\uFFFD\uFFFD.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.stored) << c.suggested;
  const std::string long_name = std::string(100, 'x') + std::string(300, 'y') + ".pdf";
  const auto cut = safe_download_name(long_name);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "中";
  const auto cut_chinese = safe_download_name(chinese + ".txt");
  EXPECT_LE(cut_chinese.size(), 200u);
  EXPECT_TRUE(cut_chinese.ends_with("中.txt")) << "cut on a character's boundary";
}

TEST(DownloadNames, TheFolderIsXdgsUnlessItIsHomeItself) {
  EXPECT_EQ(choose_download_folder("/home/u/下载", "/home/u"), "/home/u/下载");
  EXPECT_EQ(choose_download_folder("", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_folder("/home/u", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_folder("/home/u/", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_folder("/home/u/./", "/home/u/"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_folder("/", "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_folder("relative", "/home/u"), "/home/u/Downloads");
}

TEST(DownloadNames, AnExistingFileIsNeverTheName) {
  std::set<std::string> taken = {"/d/victim.txt", "/d/victim (1).txt", "/d/archive.tar (1).gz", "/d/archive.tar.gz",
                                 "/d/README"};
  auto is_taken = [&](const std::filesystem::path& p) { return taken.contains(p.string()); };
  EXPECT_EQ(free_download_path("/d", "victim.txt", is_taken), "/d/victim (2).txt");
  EXPECT_EQ(free_download_path("/d", "new.txt", is_taken), "/d/new.txt");
  EXPECT_EQ(free_download_path("/d", "archive.tar.gz", is_taken), "/d/archive.tar (2).gz");
  EXPECT_EQ(free_download_path("/d", "README", is_taken), "/d/README (1)");
  EXPECT_EQ(free_download_path("/d", "x", [](const std::filesystem::path&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace talv::platform
