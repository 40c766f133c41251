#!/usr/bin/env python3
"""The program installed like desktop software: `cmake --install` into a temporary DESTDIR and
into a prefix whose name needs quoting, the validators on the installed files, the installed
program's window class against its desktop entry and its manual page, the Debian package built by
cpack from this build tree with its control data, contents, lintian's verdict and, for an optimized
tree, the hardening of its program, and, as root, dpkg -i, a start of /usr/bin/talvenor, the updater
refusing to replace it, and dpkg -r.

Environment: TALV_BUILD_DIR (a configured and built tree), TALV_VERSION (the project version),
TALV_TEST_COMMANDS (the test_commands program, for the updater's child half).
"""
import base64
import fcntl
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402

BUILD_DIR = os.environ.get("TALV_BUILD_DIR") or os.path.join(harness.SOURCE_DIR, "build", "test")
VERSION = os.environ.get("TALV_VERSION", "0.1.0")
APP_ID = harness.APP_ID
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
LINTIAN_LIMIT = 300  # seconds; a slower lintian is reported, not waited for
DPKG_LOCK = "/tmp/talvenor-package-test.lock"


def run(argv, timeout=300, env=None, check=True):
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         timeout=timeout, env=env)
    text = out.stdout.decode("utf-8", "replace")
    if check and out.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(argv), out.returncode, text[-4000:]))
    return out.returncode, text


def desktop_entry(path):
    """The [Desktop Entry] group's keys, as written."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                entry[key] = value
    return entry


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def window_class(world, window):
    """WM_CLASS of a window as (instance, class)."""
    text = world.x("xprop", "-id", window, "WM_CLASS")
    if "=" not in text:
        return None
    return tuple(part.strip().strip('"') for part in text.split("=", 1)[1].split(","))


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--strip"], env=env)
    return (destdir or "") + prefix


def installed_files(root):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(found)


def expected_files(prefix=""):
    files = ["bin/talvenor", "share/applications/%s.desktop" % APP_ID, "share/metainfo/%s.metainfo.xml" % APP_ID,
             "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID, "share/doc/talvenor/copyright",
             "share/doc/talvenor/changelog.gz", "share/man/man1/talvenor.1.gz"]
    files += ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES]
    return sorted(os.path.join(prefix, f) for f in files)


def cmake_cache(name):
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if key.split(":")[0] == name:
                    return value
    except OSError:
        pass
    return ""


def variables_the_program_reads():
    """Environment variables named in the program's sources, as getenv and the proxy lookup read them;
    the TALV_ ones are the program's own hand-overs between its processes and test hooks."""
    names = set()
    for folder, _, files in os.walk(os.path.join(harness.SOURCE_DIR, "src")):
        for name in files:
            if name.endswith((".cpp", ".hpp")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    text = f.read()
                for call in re.finditer(r'\b(?:g_getenv|getenv|env_either)\(((?:\s*"[A-Za-z_]+"\s*,?)+)\)', text):
                    names.update(re.findall(r'"([A-Za-z_]+)"', call.group(1)))
    return sorted(n for n in names if not n.startswith("TALV_"))


def hardening_of(program):
    """What readelf shows of the hardening Debian's hardening-check looks for, by feature."""
    _, header = run(["readelf", "-hW", program])
    _, segments = run(["readelf", "-lW", program])
    _, dynamic = run(["readelf", "-dW", program])
    _, symbols = run(["readelf", "--dyn-syms", "-W", program])
    imported = {fields[7].split("@")[0] for fields in (line.split() for line in symbols.splitlines())
                if len(fields) >= 8 and fields[6] == "UND"}
    flags = " ".join(line for line in dynamic.splitlines() if "(FLAGS" in line)
    return {
        "pie": "DYN (Position-Independent Executable file)" in header and "PIE" in flags.split(),
        "relro": "GNU_RELRO" in segments,
        "bindnow": "BIND_NOW" in flags.split() or "NOW" in flags.split(),
        "stackprotector": "__stack_chk_fail" in imported,
        "fortify": any(re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail" for s in imported),
    }


def show_window(test, world, argv, name, launcher=False):
    """Starts argv in world and waits for the main window: (child, window id). A launcher may end
    once it has started the program."""
    child = world.spawn(name, argv)
    window = harness.wait_until(lambda: world.find_window() or (None if launcher or child.running() else "gone"),
                                60, 0.2)
    if window in (None, "gone"):
        log = child.log_text()
        child.stop()
        test.fail("%s showed no main window:\n%s" % (argv[0], log[-3000:]))
    return child, window


class Installed(unittest.TestCase):
    """One DESTDIR install under /usr and one into a prefix holding a blank and a dollar sign."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="talv-install-")
        cls.destdir = os.path.join(cls.tmp, "destdir")
        cls.usr = install("/usr", cls.destdir)
        cls.odd_prefix = os.path.join(cls.tmp, "my apps $HOME")
        cls.odd = install(cls.odd_prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_install_holds_the_program_entry_icons_metainfo_and_documents(self):
        for root in (self.usr, self.odd):
            self.assertEqual(installed_files(root), expected_files(), root)
            program = os.path.join(root, "bin", "talvenor")
            self.assertTrue(os.access(program, os.X_OK), program)
            for size in ICON_SIZES:
                self.assertEqual(png_size(os.path.join(root, "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))),
                                 (size, size))
            ET.parse(os.path.join(root, "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID))

    def test_validators_pass_on_the_installed_entry_and_metainfo(self):
        for root in (self.usr, self.odd):
            code, text = run(["desktop-file-validate", os.path.join(root, "share/applications/%s.desktop" % APP_ID)],
                             check=False)
            self.assertEqual((code, text.strip()), (0, ""), root)
            code, text = run(["appstreamcli", "validate", "--no-net", "--no-color",
                              os.path.join(root, "share/metainfo/%s.metainfo.xml" % APP_ID)], check=False)
            self.assertEqual(code, 0, text)

    def test_entry_and_metainfo_name_the_program_as_it_shows_itself(self):
        entry = desktop_entry(os.path.join(self.usr, "share/applications/%s.desktop" % APP_ID))
        self.assertEqual(entry["Name"], "岚屿笺")
        self.assertEqual(entry["Exec"], "/usr/bin/talvenor")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["Categories"], "Network;InstantMessaging;Chat;")
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        odd = desktop_entry(os.path.join(self.odd, "share/applications/%s.desktop" % APP_ID))
        self.assertEqual(odd["Exec"], '"%s/bin/talvenor"' % self.odd_prefix.replace("$", "\\\\$"))

        meta = ET.parse(os.path.join(self.usr, "share/metainfo/%s.metainfo.xml" % APP_ID)).getroot()
        self.assertEqual(meta.get("type"), "desktop-application")
        self.assertEqual(meta.findtext("id"), APP_ID)
        self.assertEqual(meta.findtext("name"), "岚屿笺")
        self.assertEqual(meta.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual([r.get("version") for r in meta.iter("release")], [VERSION])
        self.assertIsNotNone(meta.find("content_rating"))
        self.assertTrue(meta.findtext("metadata_license"))

    def test_manual_page_reads_cleanly_and_names_the_data_folder_and_every_variable_read(self):
        page = os.path.join(self.usr, "share/man/man1/talvenor.1.gz")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        # As lintian reads a page: groff's warnings are the test's failures.
        code, text = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page], env=env, check=False)
        self.assertEqual(code, 0, text)
        _, shown = run(["man", "-l", page], env=env)
        shown = re.sub(r"\s*\u2010\s*", "", re.sub(r".\x08", "", shown))  # no bold or hyphenation
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"):
            self.assertRegex(shown, r"(?m)^%s$" % section)
        self.assertIn("~/.local/share/%s" % APP_ID, shown)
        self.assertIn("$XDG_DATA_HOME/%s" % APP_ID, shown)
        variables = variables_the_program_reads()
        self.assertIn("XDG_DATA_HOME", variables)
        for name in variables:
            with self.subTest(variable=name):
                self.assertRegex(shown, r"(?i)\b%s\b" % name, "the manual page does not name " + name)

    def test_manual_page_names_only_documents_the_package_ships_and_how_the_program_ends(self):
        with gzip.open(os.path.join(self.usr, "share/man/man1/talvenor.1.gz"), "rt", encoding="utf-8") as f:
            source = f.read()
        see_also = source.partition(".SH SEE ALSO")[2]
        self.assertTrue(see_also.strip(), "the manual page has no SEE ALSO")
        named = re.findall(r"/usr/share/doc/\S+", see_also)
        self.assertTrue(named, see_also)
        for path in named:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.usr, path[len("/usr/"):])),
                                "the manual page names %s, which the package does not ship" % path)
        shipped = os.listdir(os.path.join(self.usr, "share/doc/talvenor"))
        if not any(name.startswith("README") for name in shipped):
            self.assertFalse("README" in source, "the manual page names a README the package does not ship")
        # Both ways out: the tray's menu, and closing the window while no tray shows the icon.
        description = re.sub(r"\s+", " ", source.partition(".SH DESCRIPTION")[2].partition(".SH OPTIONS")[0])
        self.assertIn("退出岚屿笺", description)
        self.assertIn("no tray shows", description)

    def test_installed_program_started_from_its_entry_shows_the_class_the_entry_names(self):
        # gio launches the entry as a desktop would, through its quoted Exec line.
        entry_path = os.path.join(self.odd, "share/applications/%s.desktop" % APP_ID)
        entry = desktop_entry(entry_path)
        with harness.World("installed") as world:
            child, window = show_window(self, world, ["gio", "launch", entry_path], "gio-launch", launcher=True)
            pid = world.x("xdotool", "getwindowpid", window).strip()
            self.assertTrue(pid, "the window names no process")
            try:
                self.assertEqual(os.path.realpath("/proc/%s/exe" % pid), os.path.join(self.odd, "bin", "talvenor"))
                self.assertEqual(window_class(world, window), (entry["StartupWMClass"], entry["StartupWMClass"]))
            finally:
                os.kill(int(pid), signal.SIGTERM)
                harness.wait_until(lambda: not os.path.exists("/proc/%s" % pid), 15)
                child.stop()


class Package(unittest.TestCase):
    """The .deb that cpack makes from this build tree."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="talv-package-")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.tmp], timeout=600)
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def control(self):
        _, text = run(["dpkg-deb", "--field", self.deb])
        fields, key = {}, None
        for line in text.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        return fields

    def test_control_data_names_the_package_and_its_dependencies(self):
        self.assertEqual(os.path.basename(self.deb), "talvenor_%s_amd64.deb" % VERSION)
        _, info = run(["dpkg-deb", "--info", self.deb])
        for member in ("control", "md5sums"):
            self.assertIn(" " + member, info)
        fields = self.control()
        self.assertEqual(fields["Package"], "talvenor")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertEqual(fields["Section"], "net")
        self.assertTrue(fields["Maintainer"])
        depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
        # From the binary (dpkg-shlibdeps), and beyond it the fonts for the UI's Chinese text and the
        # language menus' scripts (test_language_fonts draws those labels with these fonts alone).
        for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1", "libsodium23",
                        "libcurl4", "fonts-noto-cjk", "fonts-noto-ui-core"):
            self.assertIn(package, depends, fields["Depends"])

    def test_contents_hold_the_installed_files_under_usr(self):
        _, text = run(["dpkg-deb", "--contents", self.deb])
        rows = {}
        for line in text.splitlines():
            fields = line.split()
            path = fields[-1]
            rows[path[2:] if path.startswith("./") else path] = (fields[0], fields[1])
        for path in expected_files("usr"):
            self.assertIn(path, rows, "missing from the package: " + path)
            self.assertEqual(rows[path][1], "root/root", path)
        self.assertEqual(rows["usr/bin/talvenor"][0], "-rwxr-xr-x")
        self.assertEqual(rows["usr/share/applications/%s.desktop" % APP_ID][0], "-rw-r--r--")
        files = sorted(p for p, (mode, _) in rows.items() if not mode.startswith("d"))
        self.assertEqual(files, expected_files("usr"))

        unpacked = os.path.join(self.tmp, "unpacked")
        run(["dpkg-deb", "-x", self.deb, unpacked])
        entry = desktop_entry(os.path.join(unpacked, "usr/share/applications/%s.desktop" % APP_ID))
        self.assertEqual(entry["Exec"], "/usr/bin/talvenor")
        _, text = run(["file", "-b", os.path.join(unpacked, "usr/bin/talvenor")])
        self.assertIn("stripped", text.replace("not stripped", "NOT"), text)

    def test_lintian_reports_no_errors_or_warnings(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        try:
            code, text = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", self.deb],
                             timeout=LINTIAN_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            self.skipTest("lintian did not finish within %d s" % LINTIAN_LIMIT)
        found = [line for line in text.splitlines() if line.startswith(("E: ", "W: "))]
        self.assertEqual(found, [], text)
        self.assertEqual(code, 0, text)

    def test_program_of_an_optimized_tree_carries_debians_hardening(self):
        build_type = cmake_cache("CMAKE_BUILD_TYPE")
        if build_type not in ("Release", "RelWithDebInfo", "MinSizeRel") or cmake_cache("TALV_SANITIZE") in ("ON", "1", "TRUE"):
            self.skipTest("hardening is for optimized builds without the sanitizers; this tree is %s%s"
                          % (build_type or "unnamed", " with sanitizers" if cmake_cache("TALV_SANITIZE") == "ON" else ""))
        unpacked = os.path.join(self.tmp, "hardening")
        run(["dpkg-deb", "-x", self.deb, unpacked])
        for program in (os.path.join(BUILD_DIR, "talvenor"), os.path.join(unpacked, "usr", "bin", "talvenor")):
            for feature, present in hardening_of(program).items():
                with self.subTest(program=os.path.relpath(program, self.tmp if program.startswith(self.tmp) else BUILD_DIR),
                                  feature=feature):
                    self.assertTrue(present, "%s lacks %s" % (program, feature))

    def test_installed_package_starts_refuses_the_updater_and_is_removed_again(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root; the install, start and removal of the package are not run")

        with open(DPKG_LOCK, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            code, status = run(["dpkg-query", "-W", "-f=${Status}", "talvenor"], check=False)
            if code == 0 and "installed" in status.split():
                self.skipTest("a talvenor package is already installed here; the test would replace it")
            self.dpkg(["-i", self.deb])
            try:
                self.check_installed()
            finally:
                self.dpkg(["-r", "talvenor"])
            for path in expected_files("/usr"):
                self.assertFalse(os.path.exists(path), "left behind by dpkg -r: " + path)

    def dpkg(self, args):
        # Another run may hold dpkg's own lock for a moment.
        for _ in range(60):
            code, text = run(["dpkg", *args], check=False, timeout=300)
            if code == 0 or "lock" not in text:
                break
            time.sleep(2)
        self.assertEqual(code, 0, text)

    def check_installed(self):
        for path in expected_files("/usr"):
            self.assertTrue(os.path.exists(path), "not installed: " + path)
        entry = desktop_entry("/usr/share/applications/%s.desktop" % APP_ID)
        with harness.World("package") as world:
            child, window = show_window(self, world, ["/usr/bin/talvenor"], "talvenor")
            self.assertEqual(window_class(world, window), (entry["StartupWMClass"], entry["StartupWMClass"]))
            child.stop()
        self.check_updater_refuses("/usr/bin/talvenor")

    def check_updater_refuses(self, program):
        """The updater, run as a user who cannot write /usr/bin, is offered a signed package for the
        installed program: it answers with the package manager's part and leaves the program be."""
        commands = os.environ.get("TALV_TEST_COMMANDS") or os.path.join(BUILD_DIR, "tests", "test_commands")
        if not os.access(commands, os.X_OK):
            self.skipTest("test_commands is not built")
        upd = os.path.join(self.tmp, "update")
        os.makedirs(upd)
        os.chmod(self.tmp, 0o755)
        package = os.path.join(upd, "package")
        with open(package, "wb") as f:
            f.write(b"a newer program")
        key = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "updater", "talv.key")
        run(["minisign", "-S", "-q", "-s", key, "-m", package, "-x", package + ".minisig", "-t", "talvenor 0.2.0"])
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        server = subprocess.Popen([sys.executable, os.path.join(harness.SOURCE_DIR, "tests", "fakes", "update_server.py"),
                                   "--dir", upd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        try:
            self.assertTrue(harness.wait_until(lambda: os.path.exists(os.path.join(upd, "port")), 15))
            with open(os.path.join(upd, "port")) as f:
                base = "https://127.0.0.1:" + f.read().strip()
            offer = {"version": "0.2.0", "platforms": {"linux-x86_64": {"url": base + "/package", "signature": signature}}}
            with open(os.path.join(upd, "routes.json"), "w") as f:
                json.dump({"/linux/x86_64/%s" % VERSION: {"status": 200, "body": json.dumps(offer)},
                           "/package": {"status": 200, "file": package}}, f)
            endpoints = os.path.join(upd, "endpoints.env")
            with open(endpoints, "w") as f:
                f.write("ca_file=%s\n" % os.path.join(upd, "tls", "ca.pem"))
            for folder, dirs, files in os.walk(upd):
                for name in dirs + files:
                    os.chmod(os.path.join(folder, name), 0o755)
            os.chmod(upd, 0o755)
            before = sha256(program)
            def ours():
                return sorted(n for n in os.listdir(os.path.dirname(program)) if "talvenor" in n)
            listing = ours()
            env = dict(os.environ, TALV_UPDATER_CHILD_EXE=program, TALV_TEST_ENDPOINTS=endpoints,
                       TALV_UPDATER_CHILD_ENDPOINT=base + "/{{target}}/{{arch}}/{{current_version}}",
                       ASAN_OPTIONS="detect_leaks=0")
            _, text = run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", commands,
                           "--gtest_also_run_disabled_tests", "--gtest_filter=UpdaterAsInstalled.DISABLED_InstallOverTheProgram"],
                          env=env, timeout=120)
            answer = next((line[len("install answer: "):] for line in text.splitlines()
                           if line.startswith("install answer: ")), None)
            self.assertIsNotNone(answer, text)
            self.assertTrue(answer.startswith("下载 / 安装失败: cannot replace %s: " % program), answer)
            self.assertIn("(os error 13)", answer)
            self.assertIn("update it through the system's package manager", answer)
            self.assertEqual(sha256(program), before, "the installed program was changed")
            self.assertEqual(ours(), listing, "the updater left a file beside the program")
            with open(os.path.join(upd, "requests.log")) as f:
                self.assertIn("/package", f.read().split(),
                              "the package was never downloaded, so the refusal was not the folder's")
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    harness.isolate_network()
    unittest.main(verbosity=2)
