// Downloads of a session page: written only on the operator's own click or key in the view (real X
// input), one per action, into the user's download folder (XDG's, else ~/Downloads; never home
// itself) under a free, safe name, never over an existing file, within the bytes of one action and
// the disk's margin, a stopped download's part removed. Each test sets up a home of its own before
// GLib reads it, so each runs in a process of its own (as ctest runs them).
#include <gtest/gtest.h>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/accounts/session_open.hpp"
#include "platform/session_downloads.hpp"
#include "session_input.hpp"
#include "session_test_support.hpp"
#include "support/temp_folder.hpp"
#include "support/ui_gap_meter.hpp"

namespace talv::accounts {
namespace {

using namespace talv::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool in_page(platform::ViewId view, const std::string& code) {
  const std::string insert = "(function(){var s=document.createElement('script');s.textContent=" +
                             nlohmann::json(code).dump() + ";document.documentElement.appendChild(s);s.remove();return 'run'})()";
  return eval(view, insert) == "\"run\"";
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many responses WebKit asked us about, and downloads it started, in any view.
struct Seen {
  guint policy_hook = 0, download_hook = 0;
  int responses = 0, downloads = 0;
  Seen() {
    policy_hook = g_signal_add_emission_hook(
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
          if (n >= 3 && g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            ++static_cast<Seen*>(data)->responses;
          return TRUE;
        },
        this, nullptr);
    download_hook = g_signal_add_emission_hook(g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT), 0,
                                               [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                                                 ++static_cast<Seen*>(data)->downloads;
                                                 return TRUE;
                                               },
                                               this, nullptr);
  }
  ~Seen() {
    g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), policy_hook);
    g_signal_remove_emission_hook(g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT), download_hook);
  }
  Seen(const Seen&) = delete;
};

// A link the page clicks itself: <a download> of the address that the JavaScript expression gives.
// Its click stops at the link: bubbled up to a document.onclick that makes links, it would make and
// click another without end, each navigation replacing the one before.
std::string page_download_of(const std::string& href_js, const std::string& name = "") {
  return "(function(){var a=document.createElement('a');a.href=" + href_js + ";a.download=" +
         nlohmann::json(name).dump() + ";a.onclick=function(e){e.stopPropagation()};"
         "document.body.appendChild(a);a.click();a.remove()})();";
}
std::string page_download(const std::string& href, const std::string& name = "") {
  return page_download_of(nlohmann::json(href).dump(), name);
}

std::string escaped(const std::string& text) {
  char* e = g_uri_escape_string(text.c_str(), nullptr, TRUE);
  std::string out = e;
  g_free(e);
  return out;
}

// A stored name: one plain file name, nothing hidden, nothing the terminal or a device would take.
bool plain_name(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return name.find("\u202E") == std::string::npos && !name.starts_with("CON.") && name != "CON";
}

bool downloads_done() {
  return pump_until([] { return platform::running_session_downloads() == 0; }, 30s);
}

std::uint64_t free_bytes(const fs::path& p) {
  struct statvfs s {};
  statvfs(p.c_str(), &s);
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

// The whole table, for a home whose downloads go to `expected`.
void downloads_table(const fs::path& home, const fs::path& expected) {
  ASSERT_EQ(platform::session_download_folder(), expected) << "GLib read the folders before the test set them";
  fs::create_directories(expected);
  { std::ofstream(expected / "victim.txt") << "mine"; }
  SessionState s;
  auto opened = run_task(open_session(*s.state, fixture_account("dl", "/downloads")));
  ASSERT_TRUE(opened) << opened.error();
  const auto view = platform::find_view(session_label("dl"))->view;
  ASSERT_TRUE(eventually(view, "document.title", "\"/downloads\""));
  ASSERT_TRUE(view_on_screen(view));
  const auto home_before = names_in(home);

  {
    SCOPED_TRACE("the page's own: hidden frames with attachments, <a download>, blob: and data: links");
    Seen seen;
    ASSERT_TRUE(in_page(view, "for(var n=0;n<5;n++){var f=document.createElement('iframe');f.style.display='none';"
                              "f.src='/attachment?name=victim.txt&n='+n;document.body.appendChild(f)}" +
                                  page_download("/attachment?name=victim.txt") +
                                  page_download("data:application/octet-stream;base64,QUFB", "victim.txt") +
                                  page_download_of("URL.createObjectURL(new Blob(['x']))", "victim.txt") +
                                  "document.body.click();"));
    ASSERT_TRUE(pump_until([&] { return seen.downloads >= 1; }, 20s)) << seen.downloads << " downloads";
    EXPECT_TRUE(pump_until([&] { return seen.responses >= 5; }, 20s)) << seen.responses << " responses";
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(names_in(expected), std::set<std::string>{"victim.txt"});
    EXPECT_EQ(contents(expected / "victim.txt"), "mine");
  }
  {
    SCOPED_TRACE("the operator's click: one download per click, beside the existing file");
    ASSERT_TRUE(in_page(view, "document.onclick=function(){" + page_download("/attachment?name=victim.txt") +
                                  page_download("/attachment?name=victim.txt") + "}"));
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return names_in(expected).contains("victim (1).txt"); }, 20s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(contents(expected / "victim (1).txt"), std::string(1000, 'a'));
    EXPECT_EQ(contents(expected / "victim.txt"), "mine");
    ASSERT_TRUE(real_input(view));  // another click: one more file
    ASSERT_TRUE(pump_until([&] { return names_in(expected).size() == 3; }, 20s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(names_in(expected), (std::set<std::string>{"victim.txt", "victim (1).txt", "victim (2).txt"}));
    EXPECT_EQ(contents(expected / "victim.txt"), "mine");
  }
  {
    SCOPED_TRACE("a chat client's blob:, handed over seconds after the click");
    ASSERT_TRUE(in_page(view, "document.onclick=function(){setTimeout(function(){" +
                                  page_download_of("URL.createObjectURL(new Blob(['pdf']))", "报告.pdf") + "},3000)}"));
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return names_in(expected).contains("报告.pdf"); }, 20s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(contents(expected / "报告.pdf"), "pdf");
  }
  for (const char* suggested : {"../../.bashrc", "a\x01" "b\x1b[31m.txt", "CON.txt", "..\\..\\evil.sh",
                                "photo\u202Egpj.exe", "  ...hidden"}) {
    SCOPED_TRACE(suggested);
    const auto before = names_in(expected);
    ASSERT_TRUE(in_page(view, "document.onclick=function(){" +
                                  page_download("/attachment?name=" + escaped(suggested)) + "}"));
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return names_in(expected).size() == before.size() + 1; }, 20s));
    ASSERT_TRUE(downloads_done());
    for (const auto& name : names_in(expected)) {
      if (!before.contains(name)) {
        EXPECT_TRUE(plain_name(name)) << name;
      }
    }
  }
  {
    SCOPED_TRACE("an endless attachment stops at the action's bytes, its part removed");
    const auto before = names_in(expected);
    platform::set_download_limits({.bytes_per_action = 4 << 20, .free_space_margin = 1 << 20});
    ASSERT_TRUE(in_page(view, "document.onclick=function(){" + page_download("/endless?name=big.bin") + "}"));
    Seen seen;
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return seen.downloads == 1; }, 10s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(names_in(expected), before);
  }
  {
    SCOPED_TRACE("the disk's margin: an endless one stops at it, an announced one never starts");
    const auto before = names_in(expected);
    // Past what the disk has free by far more than the other tests beside this one write or remove
    // meanwhile (a linked test program alone is 250 MB): a margin just under it let a download through.
    platform::set_download_limits({.bytes_per_action = std::uint64_t{1} << 40, .free_space_margin = free_bytes(expected) + (std::uint64_t{8} << 30)});
    Seen seen;
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return seen.downloads == 1; }, 10s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(names_in(expected), before);
    ASSERT_TRUE(in_page(view, "document.onclick=function(){" + page_download("/attachment?name=sized.bin&size=67108864") + "}"));
    ASSERT_TRUE(real_input(view));
    ASSERT_TRUE(pump_until([&] { return seen.downloads == 2; }, 10s));
    ASSERT_TRUE(downloads_done());
    EXPECT_EQ(names_in(expected), before);
    platform::set_download_limits({});
  }
  EXPECT_EQ(names_in(home), home_before) << "nothing lands in home itself";
  close_all_sessions(*s.state);
}

struct Home {
  test::TempFolder folder;
  fs::path home = folder.path() / "home";
  fs::path config = folder.path() / "config";
  Home() {
    own_display();
    fs::create_directories(home);
    fs::create_directories(config);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
};

TEST(SessionDownloads, IntoTheXdgDownloadFolder) {
  Home h;
  { std::ofstream(h.config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"; }
  downloads_table(h.home, h.home / "下载");
}

TEST(SessionDownloads, IntoDownloadsWhenNoneIsConfigured) {
  Home h;
  downloads_table(h.home, h.home / "Downloads");
}

TEST(SessionDownloads, IntoDownloadsWhenTheXdgFolderIsHomeItself) {
  Home h;
  { std::ofstream(h.config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"; }
  downloads_table(h.home, h.home / "Downloads");
}

}  // namespace
}  // namespace talv::accounts
