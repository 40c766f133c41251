/*
 * Tests the updater's check and install commands end to end against a loopback HTTPS server, a
 * Python fake whose answers are read from routes.json, with packages signed by the minisign tool
 * using fixture keys. The UpdateServer fixture starts the server, waits for its port file, points
 * the updater at the server's CA through TALV_TEST_ENDPOINTS, and creates an old executable and a
 * signed package in a temporary folder. Each test writes routes, runs check_for_update or
 * install_update to completion through run_awaitable, then checks the result text and what is left
 * on disk. Some cases re-run this test binary as a child, narrowed to a disabled test, to install
 * under a file-size limit or as another user.
 */
#include "commands/updater/update_commands.hpp"
#include "commands/updater/running_version.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/await_result.hpp"
#include "support/child_process.hpp"
#include "support/loopback_ports.hpp"
#include "support/program_run.hpp"

namespace fs = std::filesystem;
using namespace talv;
using namespace talv::updater;
using nlohmann::ordered_json;

namespace {

// Reads the whole file as bytes; an unreadable file gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's contents with exactly these bytes.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// -w0 keeps the output on one line with no wrapping, the form the offer's signature field takes.
// If popen fails the result is empty.
std::string base64_of_file(const fs::path& p) {
  auto cmd = "base64 -w0 " + p.string();
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (auto n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The loopback update server plus a package signed by Debian's minisign.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder.path();
    // The server gets the temporary folder through --dir and writes its port file, CA and request
    // log there.
    server = test::spawn_process({test::python(), test::source_dir() + "/tests/fakes/update_server.py", "--dir", dir.string()},
                                 "/dev/null");
    // Polls up to 300 times at 30 ms, about nine seconds in all, for the server to write its port
    // file.
    for (int i = 0; i < 300 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(fs::exists(dir / "port")) << "update server did not start";
    port = std::stoi(slurp(dir / "port"));
    base = "https://127.0.0.1:" + std::to_string(port);
    // The endpoints file names ca.pem in the server's folder so the updater's HTTPS client accepts
    // the loopback certificate. TearDown unsets the variable so later tests do not inherit it.
    spit(dir / "endpoints.env", "ca_file=" + (dir / "ca.pem").string() + "\n");
    setenv("TALV_TEST_ENDPOINTS", (dir / "endpoints.env").c_str(), 1);

    exe = dir / "bin" / "talvenor";
    fs::create_directories(exe.parent_path());
    spit(exe, "old program");
    package = dir / "package";
    // 200000 bytes of padding plus a marker, so the 1000-byte truncation case below cuts well
    // inside the package.
    spit(package, std::string(200000, 'n') + "new program");
    // Signed with the default comment "talvenor 0.2.0", matching the version that offer() sends by
    // default.
    signature = sign(package, "talv.key");
  }
  void TearDown() override {
    unsetenv("TALV_TEST_ENDPOINTS");
    server.stop();
  }

  // `comment` is the trusted comment; empty leaves minisign's own (a timestamp and the file name).
  std::string sign(const fs::path& file, const std::string& key, const std::string& comment = "talvenor 0.2.0") {
    auto sig = file.string() + ".minisig";
    // Any earlier signature is removed first, so a failed minisign run cannot leave a stale one to
    // be read back.
    fs::remove(sig);
    auto cmd = "minisign -S -q -s " + test::source_dir() + "/tests/fixtures/updater/" + key + " -m " + file.string() +
               " -x " + sig + (comment.empty() ? "" : " -t '" + comment + "'") + " </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return base64_of_file(sig);
  }

  // Each call replaces every route the server knows.
  void routes(const ordered_json& r) { spit(dir / "routes.json", r.dump()); }

  // Builds an update response with one linux-x86_64 entry. An empty url or sig falls back to the
  // fixture's /package route and its signature.
  ordered_json offer(std::string url = "", std::string sig = "", std::string version = "0.2.0") {
    return {{"version", version},
            {"notes", "修复若干问题"},
            {"pub_date", "2025-06-01T08:30:05.250+08:00"},
            {"platforms",
             {{"linux-x86_64", {{"url", url.empty() ? base + "/package" : url}, {"signature", sig.empty() ? signature : sig}}}}}};
  }

  void serve(const ordered_json& update, const ordered_json& package_route) {
    // Serves two routes: the check path for linux/x86_64 at the running 0.1.0, answering the
    // update JSON, and /package.
    routes({{"/linux/x86_64/0.1.0", {{"status", 200}, {"body", update.dump()}}}, {"/package", package_route}});
  }

  UpdaterSettings settings() {
    UpdaterSettings s = builtin_updater_settings(exe);
    // The updater fills in the placeholders; the request log check below shows they expand to
    // /linux/x86_64/0.1.0.
    s.endpoint = base + "/{{target}}/{{arch}}/{{current_version}}";
    s.check_time_limit = std::chrono::seconds(10);
    s.download_time_limit = std::chrono::seconds(20);
    return s;
  }

  // Both helpers run the coroutine to completion on the test thread and return its result.
  Result<UpdateInfo> check() { return fakes::run_awaitable(check_for_update(settings())); }
  Result<void> install() { return fakes::run_awaitable(install_update(settings())); }

  test::TempFolder folder;
  fs::path dir, exe, package;
  test::ChildProcess server;
  int port = 0;
  std::string base, signature;
};

}  // namespace

TEST_F(UpdateServer, NothingOfferedIsNoUpdateAndInstallSaysUpToDate) {
  // Three answers each count as no update: a bare 204, an empty object, and a top-level offer
  // whose version equals the running 0.1.0.
  for (auto route : {ordered_json{{"status", 204}}, ordered_json{{"status", 200}, {"body", "{}"}},
                     ordered_json{{"status", 200}, {"body", R"({"version":"0.1.0","url":"https://x","signature":"s"})"}}}) {
    routes({{"/linux/x86_64/0.1.0", route}});
    auto info = check();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(to_json(*info).dump(),
              R"({"available":false,"version":null,"currentVersion":"0.1.0","releaseNotes":null,"pubDate":null})");
    auto r = install();
    ASSERT_FALSE(r);
    // With nothing offered, install fails with the up-to-date text, and the executable is never
    // touched.
    EXPECT_EQ(r.error(), "已是最新版本");
  }
  EXPECT_EQ(slurp(exe), "old program");
}

TEST_F(UpdateServer, OfferIsReportedWithItsNotesAndDate) {
  serve(offer(), {{"file", package.string()}});
  auto info = check();
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->available);
  EXPECT_EQ(info->version, "0.2.0");
  EXPECT_EQ(info->releaseNotes, "修复若干问题");
  // The publication time comes back reformatted, not as sent: unpadded hour, fraction without
  // trailing zeros, and an offset with seconds.
  EXPECT_EQ(info->pubDate, "2025-06-01 8:30:05.25 +08:00:00");
  // The server logs each request path; the check must have asked for the expanded path.
  EXPECT_NE(slurp(dir / "requests.log").find("/linux/x86_64/0.1.0"), std::string::npos);
}

TEST_F(UpdateServer, SignedPackageReplacesTheExecutable) {
  serve(offer(), {{"file", package.string()}});
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(exe), slurp(package));
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The replaced program must be executable with permission bits exactly 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateServer, FailuresLeaveTheOldProgram) {
  auto tampered = dir / "tampered";
  // The package plus one extra byte, so the offered signature no longer matches.
  spit(tampered, slurp(package) + "x");
  auto other_sig = sign(package, "other.key");

  // Only the start of each error is compared. Cases whose prefix is just the stage text accept any
  // detail after it.
  struct Case {
    const char* what;
    ordered_json update;
    ordered_json package_route;
    std::string prefix;
  } cases[] = {
      {"tampered package", offer(), {{"file", tampered.string()}}, "下载 / 安装失败: the package signature does not match"},
      {"other key", offer("", other_sig), {{"file", package.string()}}, "下载 / 安装失败: the package was signed with a different key"},
      {"not a signature", offer("", "bm90IGEgc2lnbmF0dXJl"), {{"file", package.string()}}, "下载 / 安装失败: "},
      {"truncated download", offer(), {{"file", package.string()}, {"truncate", 1000}}, "下载 / 安装失败: "},
      {"missing package", offer(), {{"status", 404}}, "下载 / 安装失败: the package download answered 404 Not Found"},
      {"plain http package", offer("http://127.0.0.1:1/package"), {{"status", 404}}, "下载 / 安装失败: the package address is not https"},
      {"redirect to http", offer(), {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/package"}}}}, "下载 / 安装失败: "},
      {"no signature", ordered_json{{"version", "0.2.0"}, {"url", base + "/package"}}, {{"file", package.string()}},
       "检查更新失败: the `signature` field was not set on the updater response"},
      {"no url", ordered_json{{"version", "0.2.0"}, {"signature", signature}}, {{"file", package.string()}},
       "检查更新失败: the `url` field was not set on the updater response"},
  };
  // Routes are rewritten per case and the executable must still be the old program after each one.
  // Failures in reading the offer carry the check prefix; the others carry the download/install
  // prefix.
  for (auto& c : cases) {
    serve(c.update, c.package_route);
    auto r = install();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.what << ": " << r.error();
    EXPECT_EQ(slurp(exe), "old program") << c.what;
  }
}

// The signature is tied to the version it was made for: a genuinely signed package offered as
// another (newer) version is never installed.
TEST_F(UpdateServer, APackageSignedForAnotherVersionIsRefused) {
  // The trusted comment must be "talvenor " plus exactly the offered version. An older version, a
  // prerelease of it, minisign's default comment, or another word before the version are all
  // refused before anything is installed.
  struct Case {
    std::string comment;
    std::string offered;
    std::string error;
  } cases[] = {
      {"talvenor 0.1.0", "0.2.0", "下载 / 安装失败: the package is signed as version 0.1.0, not as the offered 0.2.0"},
      {"talvenor 0.2.0", "0.3.0", "下载 / 安装失败: the package is signed as version 0.2.0, not as the offered 0.3.0"},
      {"talvenor 0.2.0-rc.1", "0.2.0", "下载 / 安装失败: the package is signed as version 0.2.0-rc.1, not as the offered 0.2.0"},
      {"", "0.2.0", "下载 / 安装失败: the package's signature names no version (trusted comment \"timestamp:"},
      {"other 0.2.0", "0.2.0", "下载 / 安装失败: the package's signature names no version (trusted comment \"other 0.2.0\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " offered as " + c.offered);
    // Each case re-signs the same package with its own comment and offers it as c.offered.
    serve(offer("", sign(package, "talv.key", c.comment), c.offered), {{"file", package.string()}});
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(slurp(exe), "old program");
  }
}

// A program file as the updater puts it in place: the version in its slot, NUL-padded.
std::string program_of_version(const std::string& version) {
  // The real slot is the marker plus version, NUL-padded to 48 bytes. It follows 300000 bytes of
  // padding and a first marker followed directly by a NUL. A reader that took that first match
  // would find an empty version, but the tests expect the version from the second.
  std::string slot = "talv-version-slot:" + version;
  slot.resize(48, '\0');
  return std::string(300000, 'p') + "talv-version-slot:" + std::string(1, '\0') + slot + "program " + version;
}

// An update installed without a restart stands on disk while the old version still runs: an older
// package, even one newer than the running program, never replaces it, and the check never offers it.
TEST_F(UpdateServer, AnUpdateInstalledBeforeARestartIsNeverRolledBack) {
  // Writes a program file for the version, signs it with "talvenor <version>", and offers it as
  // that version.
  auto serve_program = [&](const std::string& version) {
    const fs::path file = dir / ("talvenor-" + version);
    spit(file, program_of_version(version));
    serve(offer("", sign(file, "talv.key", "talvenor " + version), version), {{"file", file.string()}});
  };
  // After this install the process still runs 0.1.0. From here on the floor is the version read
  // from the installed file.
  serve_program("0.2.0");
  ASSERT_TRUE(install());
  EXPECT_EQ(slurp(exe), program_of_version("0.2.0"));
  // The cases build on each other in order. 0.3.0 installs and raises the floor, so the later
  // 0.2.5 is refused against 0.3.0, not 0.2.0.
  struct Case {
    std::string version;
    std::string error;  // empty: offered and installed
  } cases[] = {
      {"0.1.5", "下载 / 安装失败: the package is signed as version 0.1.5, which is not newer than the installed 0.2.0"},
      {"0.2.0", "下载 / 安装失败: the package is signed as version 0.2.0, which is not newer than the installed 0.2.0"},
      {"0.2.0-rc.1", "下载 / 安装失败: the package is signed as version 0.2.0-rc.1, which is not newer than the installed 0.2.0"},
      {"0.3.0", ""},
      {"0.2.5", "下载 / 安装失败: the package is signed as version 0.2.5, which is not newer than the installed 0.3.0"},
      {"0.4.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string before = slurp(exe);
    serve_program(c.version);
    auto info = check();
    ASSERT_TRUE(info) << info.error();
    // The check offers only what would install: a version not newer than the installed file is not
    // offered, though it is newer than the running 0.1.0.
    EXPECT_EQ(info->available, c.error.empty());
    EXPECT_EQ(info->version, c.error.empty() ? std::optional<std::string>(c.version) : std::nullopt);
    EXPECT_EQ(info->currentVersion, "0.1.0") << "the running version is reported, not the installed one";
    auto r = install();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(slurp(exe), program_of_version(c.version));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(slurp(exe), before);
    }
  }
}

// The program's own file answers what the program itself reports; a file without a slot, or none,
// answers nothing and leaves the running version the only floor.
TEST(SignedVersion, TheInstalledVersionIsReadFromTheFileAsTheProgramReadsItsOwn) {
  // The test binary carries its own slot, and reading it from the file gives the same text as
  // running_version.
  EXPECT_EQ(version_in_file(test::program_path()), std::string(running_version()));
  EXPECT_EQ(version_in_file(fs::read_symlink("/proc/self/exe")), std::string(running_version()));
  test::TempFolder folder;
  const fs::path file = folder.path() / "program";
  // A slot cut by a read boundary of the reader (1 MiB) is still found.
  std::string straddling = std::string((1u << 20) - 20, 'x') + program_of_version("2.5.1").substr(300000);
  spit(file, straddling);
  EXPECT_EQ(version_in_file(file), "2.5.1");
  spit(file, "old program");
  EXPECT_EQ(version_in_file(file), std::nullopt);
  EXPECT_EQ(version_in_file(folder.path() / "missing"), std::nullopt);

  // The fourth argument is the installed file's version. A lower or unparseable one leaves the
  // running version as the floor, while an offer equal to the running version is still refused.
  EXPECT_TRUE(check_signed_version("talvenor 0.2.0", "0.2.0", "0.1.0", "0.1.0"));
  EXPECT_TRUE(check_signed_version("talvenor 0.2.0", "0.2.0", "0.1.0", "0.0.1")) << "the running version stays the floor";
  EXPECT_FALSE(check_signed_version("talvenor 0.1.0", "0.1.0", "0.1.0", "0.0.1"));
  EXPECT_TRUE(check_signed_version("talvenor 0.2.0", "0.2.0", "0.1.0", "not a version"));
}

TEST(SignedVersion, MustBeTheOfferedOneAndNewerThanTheRunningOne) {
  EXPECT_TRUE(check_signed_version("talvenor 0.2.0", "0.2.0", "0.1.0"));
  // Build metadata after "+" is ignored when the signed version is matched against the offered
  // one.
  EXPECT_TRUE(check_signed_version("talvenor 1.0.0+build.7", "1.0.0", "0.1.0")) << "build metadata does not count";
  auto older = check_signed_version("talvenor 0.1.0", "0.1.0", "0.1.0");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "the package is signed as version 0.1.0, which is not newer than the running 0.1.0");
  EXPECT_FALSE(check_signed_version("talvenor 0.0.9", "0.0.9", "0.1.0"));
  // The signed version is the update server's text: a long one is cut.
  const std::string long_version = "1.0.0-" + std::string(2u << 20, 'a');
  auto long_signed = check_signed_version("talvenor " + long_version, "0.2.0", "0.1.0");
  ASSERT_FALSE(long_signed);
  EXPECT_EQ(long_signed.error(), "the package is signed as version " + long_version.substr(0, 200) +
                                     "…, not as the offered 0.2.0");
  // An empty version after the word, or two spaces before it, are both refused, so the separator
  // must be exactly one space.
  EXPECT_FALSE(check_signed_version("talvenor ", "0.2.0", "0.1.0"));
  EXPECT_FALSE(check_signed_version("talvenor  0.2.0", "0.2.0", "0.1.0"));
}

// A real install, killed while it writes the package beside the program, leaves a temporary of up
// to a whole package; the next install removes it before it starts. The installing process is this
// test program again (the child half below), whose file size limit makes the kernel stop the write
// half-way, where it takes SIGKILL: the kill lands mid-write on any machine.
TEST_F(UpdateServer, TheNextInstallRemovesWhatAKilledOneLeft) {
  // An 8 MiB package, so the child's 1 MiB file limit cuts the write far before its end.
  spit(package, std::string(8u << 20, 'n') + "new program");
  serve(offer("", sign(package, "talv.key")), {{"file", package.string()}});
  // The child is this same binary with only the disabled child test selected.
  std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=UpdaterAsInstalled.DISABLED_InstallOverTheProgram"};
  std::vector<std::string> env{"TALV_UPDATER_CHILD_EXE=" + exe.string(),
                               "TALV_UPDATER_CHILD_ENDPOINT=" + base + "/{{target}}/{{arch}}/{{current_version}}",
                               "TALV_UPDATER_CHILD_FILE_LIMIT=" + std::to_string(1u << 20)};
  // The parent's environment is appended after the child variables, so TALV_TEST_ENDPOINTS and the
  // rest reach the child.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // waitpid on the forked child gives its own termination status, which must show death by
  // SIGKILL.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install was not killed: " << status;
  EXPECT_EQ(slurp(exe), "old program");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(exe.parent_path()))
    if (entry.path() != exe) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u) << "the killed install left no temporary";
  // The temporary beside the program is named with the killed child's pid.
  EXPECT_TRUE(left[0].filename().string().starts_with(".talvenor.tmp-" + std::to_string(child) + "-"))
      << left[0];
  // The kernel let the writes reach the limit exactly; the next write raised SIGXFSZ, which the
  // child turned into SIGKILL.
  EXPECT_EQ(fs::file_size(left[0]), 1u << 20);

  // This install in the parent process must remove the stale temporary before putting the package
  // in place.
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_EQ(slurp(exe), slurp(package));
  EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
}

// A 500 answer, a non-JSON body and an unreachable port all fail the check stage. Install then
// fails at the same stage with the same prefix.
TEST_F(UpdateServer, UnreachableOrBrokenServerFailsTheCheck) {
  routes({{"/linux/x86_64/0.1.0", {{"status", 500}, {"body", "oops"}}}});
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "检查更新失败: the update server answered 500 Internal Server Error");

  routes({{"/linux/x86_64/0.1.0", {{"status", 200}, {"body", "<html>"}}}});
  r = check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("检查更新失败: the updater response is not valid JSON: ")) << r.error();

  auto s = settings();
  // A free loopback port, so nothing answers there.
  s.endpoint = "https://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/{{target}}/{{arch}}/{{current_version}}";
  r = fakes::run_awaitable(check_for_update(s));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("检查更新失败: ")) << r.error();
  auto i = fakes::run_awaitable(install_update(s));
  ASSERT_FALSE(i);
  EXPECT_TRUE(i.error().starts_with("检查更新失败: ")) << i.error();
}

TEST_F(UpdateServer, FolderThatCannotTakeThePackageSaysSo) {
  serve(offer(), {{"file", package.string()}});
  auto s = settings();
  // exe is a regular file, so no folder can exist below it. The error names the path and points to
  // the package manager.
  s.executable = exe / "not-a-folder" / "talvenor";  // a path below a regular file
  auto r = fakes::run_awaitable(install_update(s));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("下载 / 安装失败: cannot replace ")) << r.error();
  EXPECT_NE(r.error().find("package manager"), std::string::npos);
}

// Root may write anywhere, so the system-wide case runs the updater as nobody: this test program
// again, narrowed to the child half below, under setpriv. Without root the folder is made read-only.
TEST_F(UpdateServer, SystemWideInstallIsLeftToThePackageManager) {
  serve(offer(), {{"file", package.string()}});
  fs::path system = dir / "usr" / "bin";
  fs::create_directories(system);
  fs::path program = system / "talvenor";
  spit(program, "old program");
  fs::permissions(program, fs::perms(0755));
  // The folders above the program are 0755 so the unprivileged child can reach it.
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(dir / "usr", fs::perms(0755));
  fs::permissions(system, fs::perms(geteuid() == 0 ? 0755 : 0555));
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // 2>&1 merges the child's stderr into the captured output. The nobody user is used only when the
  // test runs as root.
  std::string command = "env TALV_UPDATER_CHILD_EXE=" + program.string() + " TALV_UPDATER_CHILD_ENDPOINT=" + base +
                        "/{{target}}/{{arch}}/{{current_version}} " +
                        (geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") + self +
                        " --gtest_also_run_disabled_tests --gtest_filter=UpdaterAsInstalled.DISABLED_InstallOverTheProgram 2>&1";
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  int status = pclose(f);
  // The folder is made writable again before any assertion, so an early return still leaves
  // TempFolder able to remove it.
  fs::permissions(system, fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  auto at = out.find("install answer: ");
  ASSERT_NE(at, std::string::npos) << out;
  // 16 is the length of "install answer: ", and the answer runs to the end of that line.
  std::string answer = out.substr(at + 16, out.find('\n', at) - at - 16);
  EXPECT_TRUE(answer.starts_with("下载 / 安装失败: cannot replace " + program.string() + ": ")) << answer;
  // os error 13 is EACCES, a refused permission rather than some other failure.
  EXPECT_NE(answer.find("(os error 13)"), std::string::npos) << answer;
  EXPECT_NE(answer.find("update it through the system's package manager"), std::string::npos) << answer;
  EXPECT_EQ(slurp(program), "old program");
  // The read-only folder must still hold only the old program, with no temporary left in it.
  EXPECT_EQ(std::distance(fs::directory_iterator(system), fs::directory_iterator()), 1);
}

// The child half of the case above, run only by it.
TEST(UpdaterAsInstalled, DISABLED_InstallOverTheProgram) {
  // Both variables come from the parent test; run on its own this test fails at once.
  const char* program = std::getenv("TALV_UPDATER_CHILD_EXE");
  const char* endpoint = std::getenv("TALV_UPDATER_CHILD_ENDPOINT");
  ASSERT_TRUE(program && endpoint);
  // Only the killed-install case sets a file limit.
  if (const char* limit = std::getenv("TALV_UPDATER_CHILD_FILE_LIMIT")) {
    // Past the limit the write stops with SIGXFSZ; it becomes the kill of a crash or a kill -9.
    struct sigaction on_limit {};
    // SIGXFSZ would otherwise end the process with its own signal. Raising SIGKILL gives the
    // status that the parent checks.
    on_limit.sa_handler = [](int) { ::raise(SIGKILL); };
    ASSERT_EQ(::sigaction(SIGXFSZ, &on_limit, nullptr), 0);
    // The soft and hard limits are both set to this many bytes, so the child cannot raise the
    // limit again.
    const rlimit files{std::stoul(limit), std::stoul(limit)};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &files), 0);
  }
  UpdaterSettings s = builtin_updater_settings(program);
  s.endpoint = endpoint;
  s.check_time_limit = std::chrono::seconds(10);
  s.download_time_limit = std::chrono::seconds(20);
  auto r = fakes::run_awaitable(install_update(s));
  // Prints "null" on success or the error text, on the line the parent looks for.
  std::printf("install answer: %s\n", r ? "null" : r.error().c_str());
}

// A garbage public key and an http endpoint both fail with the set-up prefix, not the check
// prefix; the http case has an exact text.
TEST(UpdaterSetUp, BadConfigurationFailsWithTheUpdatersOwnText) {
  UpdaterSettings s = builtin_updater_settings("/nonexistent/talvenor");
  s.public_key = "garbage";
  auto r = fakes::run_awaitable(check_for_update(s));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the updater could not be set up: ")) << r.error();
  s = builtin_updater_settings("/nonexistent/talvenor");
  s.endpoint = "http://127.0.0.1/{{target}}";
  r = fakes::run_awaitable(check_for_update(s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the updater could not be set up: the update endpoint is not https");
}
