// Sessions in a process of their own: cookies that outlive a restart of the data managers, kept
// apart per account, and profile folders the user cannot write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "fakes/pages/fixture_site.hpp"
#include "support/child_process.hpp"
#include "support/program_run.hpp"

namespace talv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the probe once and gives its answer per account id ("title JSON" or "error TEXT").
std::map<std::string, std::string> run_probe(const std::vector<std::string>& prefix, const fs::path& data_dir,
                                             const std::vector<std::string>& accounts) {
  std::vector<std::string> argv = prefix;
  argv.push_back(TALV_SESSION_PROBE);
  argv.push_back(data_dir.string());
  argv.insert(argv.end(), accounts.begin(), accounts.end());
  const auto out = test::run_process(argv, 600);  // past the probe's own limits, as below
  EXPECT_EQ(out.exit_code, 0) << out.output << out.error_tail;
  std::map<std::string, std::string> answers;
  std::istringstream lines(out.output);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
  }
  return answers;
}

// Runs the probe once and gives its output lines in order.
std::vector<std::string> run_steps(const fs::path& data_dir, const std::vector<std::string>& steps) {
  std::vector<std::string> argv{TALV_SESSION_PROBE, data_dir.string()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  // Past the probe's own limits (a minute for a command and one for its page, per step): a slow machine
  // shows the probe's answer, not this bound.
  const auto out = test::run_process(argv, 600);
  EXPECT_EQ(out.exit_code, 0) << out.output << out.error_tail;
  std::vector<std::string> lines;
  std::istringstream text(out.output);
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

struct Site {
  fakes::FixtureSite site;
  Site() { fakes::start_fixture_site(site); }
};

TEST(SessionRestart, EachAccountKeepsItsOwnLoginAcrossARestart) {
  Site s;
  test::TempFolder data;
  // One cookie name on one host for both accounts: a shared jar would end with the last login in both.
  // A login by a session cookie (no Max-Age) ends with the process, as in a browser.
  auto first = run_probe({}, data.path(), {"a=" + s.site.url("/login?as=ann"), "b=" + s.site.url("/login?as=bob"),
                                           "s=" + s.site.url("/login?as=sam&session=1")});
  EXPECT_EQ(first["a"], "title \"logged in\"");
  EXPECT_EQ(first["b"], "title \"logged in\"");
  EXPECT_EQ(first["s"], "title \"logged in\"");
  auto second = run_probe({}, data.path(), {"a=" + s.site.url("/whoami"), "b=" + s.site.url("/whoami"),
                                            "c=" + s.site.url("/whoami"), "s=" + s.site.url("/whoami")});
  EXPECT_EQ(second["a"], "title \"ann\"");
  EXPECT_EQ(second["b"], "title \"bob\"");
  EXPECT_EQ(second["c"], "title \"anon\"");
  EXPECT_EQ(second["s"], "title \"anon\"");
  EXPECT_TRUE(fs::exists(data.path() / "sessions" / "a" / "cookies.sqlite"));
  // Under the program's umask, whatever it and WebKit's processes made is the user's alone.
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
    const auto perms = entry.symlink_status().permissions();
    ++seen;
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << entry.path() << " is open to others";
  }
  EXPECT_GT(seen, 10);
}

// Clearing the cache removes the folder under the account's WebKit context; a login made in the reopened
// page must land in the new folder, not in the database of the removed one.
TEST(SessionRestart, ALoginMadeAfterClearingTheCacheOutlivesARestart) {
  Site s;
  const std::string whoami = s.site.url("/whoami");
  const std::string ann = "go:a=" + s.site.url("/login?as=ann"), bob = "go:a=" + s.site.url("/login?as=bob");
  struct Case {
    const char* name;
    std::vector<std::string> before_clear;
  };
  const std::vector<Case> cases{
      {"right after logging in", {"select:a=" + whoami, ann}},
      // Past the idle release the account's view runs on a context made for the way back.
      {"after switching away past the release delay and back",
       {"select:a=" + whoami, ann, "select:b=" + whoami, "pause:4500", "select:a=" + whoami}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder data;
    auto steps = c.before_clear;
    steps.insert(steps.end(), {"clear:a", bob});
    auto lines = run_steps(data.path(), steps);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "a title \"anon\"") << "clearing the cache kept the login";
    EXPECT_EQ(lines.back(), "a title \"logged in\"");
    EXPECT_EQ(run_steps(data.path(), {"a=" + whoami}), std::vector<std::string>{"a title \"bob\""});
  }
}

// What a delete or a cache clear has not yet removed when the program is killed (the network process
// of the account's context takes 50 ms to 10 s to end) is gone after the next start, while every
// account that exists keeps its folder and login. The probe stops turning its loop in the turn of the
// command's mark, before any later turn can see the network process end and the folder go, so the
// kill lands inside that window whatever the machine's speed; so too the switch away stops in the
// turn that closed the view, well before its idle context is let go by itself.
TEST(SessionRestart, AKillRightAfterADeleteOrClearLeavesNoLoginBehind) {
  Site s;
  const std::string kim = "select:keep=" + s.site.url("/login?as=kim");
  const std::string ann = "select:gone=" + s.site.url("/login?as=ann");
  const std::string away = "select-start:keep=" + s.site.url("/whoami");
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string answer;  // the probe's line for the command
    bool account_stays;
  };
  const Case cases[] = {
      {"deleted while shown", {kim, ann, "delete:gone", "hold:"}, "gone deleted", false},
      {"deleted just after switching away", {kim, ann, away, "delete:gone", "hold:"}, "gone deleted", false},
      {"cache cleared", {kim, ann, "clear-start:gone", "hold:"}, "gone clearing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder home;
    const fs::path data = home.path() / ".local" / "share" / "com.talvenor.app";
    const fs::path sessions = data / "sessions";
    fs::create_directories(data);
    auto marked = [&] {
      std::vector<fs::path> found;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(sessions, ec))
        if (entry.path().filename().string().starts_with("removed-")) found.push_back(entry.path());
      return found;
    };

    std::vector<std::string> argv{TALV_SESSION_PROBE, data.string()};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    auto probe = test::spawn_with_output(argv);
    std::vector<std::string> lines;
    for (;;) {
      auto line = test::read_line(probe, 240s);  // past the probe's own limits for a step
      ASSERT_TRUE(line) << line.error();
      if (*line == "- held") break;
      lines.push_back(*line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.answer);
    // Out of use before the command's end: the folder is marked. (The ending network process may
    // write a few files back under the id; no login among them, as checked below.)
    EXPECT_FALSE(marked().empty()) << "the folder was not taken out of use";
    // As a crash does: the program goes at once, WebKit's processes end by themselves.
    ::kill(probe.pid(), SIGKILL);
    EXPECT_TRUE(test::wait_for([&] { return !probe.running(); }, 10s));
    // The network processes are what write into the folder; they end once their parent is gone.
    const std::string writers = "pgrep -g " + std::to_string(probe.pid()) + " WebKitNetwork";
    EXPECT_TRUE(test::wait_for([&] { return test::shell_output(writers).empty(); }, 20s))
        << "a network process stayed: " << test::shell_output("ps -o pid,stat,comm -g " + std::to_string(probe.pid()));
    probe.stop();
    EXPECT_FALSE(marked().empty()) << "the kill came after the removal; the case shows nothing";
    // What the ending network process may write back by path holds no login.
    EXPECT_FALSE(fs::exists(sessions / "gone" / "cookies.sqlite"));

    {
      test::ProgramRun program(test::program_path(), {}, test::fresh_env(home.path()));
      ASSERT_NE(test::wait_for([&] { return test::main_window_of(program.pid()); }, 60s), 0u)
          << "the program did not start";
      EXPECT_TRUE(marked().empty()) << "the start left what the killed run had marked";
      if (!c.account_stays) {
        EXPECT_FALSE(fs::exists(sessions / "gone")) << "a deleted account's folder stayed";
      }
      EXPECT_TRUE(fs::exists(sessions / "keep" / "cookies.sqlite"));
      program.signal(SIGTERM);
      EXPECT_TRUE(program.wait_exit(15s));
    }
    const auto after = run_steps(data, {"keep=" + s.site.url("/whoami"), "gone=" + s.site.url("/whoami")});
    EXPECT_EQ(after, (std::vector<std::string>{"keep title \"kim\"", "gone title \"anon\""}));
    const std::string accounts = test::read_text_file(data / "accounts.json");
    EXPECT_EQ(accounts.find("\"id\": \"gone\"") != std::string::npos, c.account_stays) << accounts;
  }
}

// A sign-in that runs in a frame of another site keeps its cookie, in the account's own jar.
TEST(SessionRestart, ACookieSetInAFrameOfAnotherSiteComesBackAfterAReloadAndARestart) {
  Site top;
  fakes::FixtureSite other;
  fakes::start_fixture_site(other, "127.0.0.3");
  test::TempFolder data;
  const std::string page = top.site.url("/framed?src=") + other.url("/frame-cookie");
  EXPECT_EQ(run_steps(data.path(), {"a=" + page, "go:a=" + page}),
            (std::vector<std::string>{"a title \"set\"", "a title \"seen\""}));
  EXPECT_EQ(run_steps(data.path(), {"a=" + page, "b=" + page}),
            (std::vector<std::string>{"a title \"seen\"", "b title \"set\""}));
}

TEST(SessionRestart, ProfileFoldersTheUserCannotWriteAreRefusedOrLeftUnwritten) {
  Site s;
  test::TempFolder root;  // runs as root here; the probe runs as nobody
  const fs::path data = root.path() / "data", home = root.path() / "home";
  fs::create_directories(data / "sessions" / "kept");
  fs::create_directories(home);
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const std::vector<std::string> as_nobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                           "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string()};
  auto answers = run_probe(as_nobody, data, {"new=" + s.site.url("/new"), "kept=" + s.site.url("/kept")});
  // No folder can be made under sessions: a clear refusal. The folder exists but is not writable:
  // WebKit keeps nothing there and the page still opens.
  EXPECT_EQ(answers["new"], "error 创建会话目录失败: Permission denied (os error 13)");
  EXPECT_EQ(answers["kept"], "title \"/kept\"");
  EXPECT_FALSE(fs::exists(data / "sessions" / "new"));
}

TEST(SessionRestart, AFullDiskRefusesNewProfileFoldersAndLeavesExistingOnesOpening) {
  if (test::run_process({"unshare", "--mount", "true"}, 10).exit_code != 0) GTEST_SKIP() << "no private mounts here";
  Site s;
  test::TempFolder data;
  // A tiny file system of the probe's own, filled up to its last inode and block.
  const std::string fill =
      "mount -t tmpfs -o size=256k,nr_inodes=32 tmpfs \"$0\" && mkdir -p \"$0/sessions/kept\" || exit 3; "
      "head -c 1M /dev/zero > \"$0/fill\" 2>/dev/null; i=0; while touch \"$0/f$i\" 2>/dev/null; do i=$((i+1)); done; "
      "exec \"$@\"";
  auto answers = run_probe({"unshare", "--mount", "--propagation", "private", "sh", "-c", fill, data.path().string()},
                           data.path(), {"new=" + s.site.url("/new"), "kept=" + s.site.url("/kept")});
  EXPECT_EQ(answers["new"], "error 创建会话目录失败: No space left on device (os error 28)");
  EXPECT_EQ(answers["kept"], "title \"/kept\"");
}

}  // namespace
}  // namespace talv
