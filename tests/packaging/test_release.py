#!/usr/bin/env python3
"""What scripts/release ships is the whole program.

Builds a release with scripts/release (a throw-away minisign key, a build folder of its own, loopback
endpoints allowed so the flow can sign in against the fake service), copies the one executable into
an empty folder and runs it from there: a session page that calls alert with 20 M characters in a
loop is answered in its web process, by the module the executable carried and wrote into the user's
private folder, named by its content.
"""
import base64
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "fixtures"))

import app_driver  # noqa: E402
import harness  # noqa: E402
from fixture_site import Site  # noqa: E402

SOURCE_DIR = harness.SOURCE_DIR
# Two folders deep like the other trees, so the compiler cache serves this build from theirs.
RELEASE_BUILD = os.environ.get("TALV_RELEASE_BUILD") or os.path.join(SOURCE_DIR, "build", "release-check")
MODULE = "libtalv_page_dialogs.so"

# Reports its load, calls alert with 20 M characters for 1.5 s, then reports how many it made. Each
# alert the program had to answer would cost its UI thread 50-100 ms; in the web process one costs
# next to nothing.
ALERT_PAGE = """<!doctype html><title>alerts</title><p>alerts</p><script>
fetch('/beacon?event=load');
const t = 'x'.repeat(2e7); let n = 0; const end = Date.now() + 1500;
while (Date.now() < end) { alert(t); n++; }
fetch('/beacon?event=alerts&n=' + n);
</script>"""


def run(argv, env=None, timeout=3000):
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         timeout=timeout, env=env, cwd=SOURCE_DIR)
    text = out.stdout.decode("utf-8", "replace")
    if out.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(argv), out.returncode, text[-4000:]))
    return text


def web_processes_of(pid):
    """The pids of WebKit's web processes started by pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if int(fields[1]) == pid and argv0.endswith(b"WebKitWebProcess"):
            found.append(int(entry))
    return found


def mapped_modules(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return sorted({line.split(None, 5)[5].strip() for line in f if line.rstrip().endswith(MODULE)})
    except OSError:
        return []


class ReleaseExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="talv-release-")
        key, pub = os.path.join(cls.work, "release.key"), os.path.join(cls.work, "release.pub")
        run(["minisign", "-G", "-W", "-p", pub, "-s", key])
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        cls.out = os.path.join(cls.work, "out")
        run([os.path.join(SOURCE_DIR, "scripts", "release"), "--key", key, "--url", "https://updates.lan/talvenor",
             "--out", cls.out, "--build", RELEASE_BUILD, "--", "-DTALV_UPDATE_PUBKEY=" + pubkey,
             "-DTALV_TEST_BUILD=ON", "-DTALV_BUILD_TESTS=OFF"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_executable_alone_answers_a_pages_alerts_in_the_web_process(self):
        self.assertEqual(sorted(os.listdir(self.out)), ["talvenor", "talvenor.minisig", "update.json"])
        alone = os.path.join(self.work, "empty")
        os.makedirs(alone)
        shutil.copy2(os.path.join(self.out, "talvenor"), alone)
        os.environ["TALV_PROGRAM"] = os.path.join(alone, "talvenor")
        static = os.path.join(self.work, "pages")
        os.makedirs(static)
        with open(os.path.join(static, "alerts.html"), "w") as f:
            f.write(ALERT_PAGE)
        with harness.World("release") as world, Site(os.path.join(self.work, "site"), static_root=static) as site:
            session = app_driver.open_one_session(world, site, site.url("/alerts.html"))
            try:
                reported = harness.wait_until(lambda: site.beacons("alerts"), 60, 0.1)
                self.assertTrue(reported, "the page's alert loop never ended: " + session.child.log_text()[-2000:])
                alerts = int(reported[-1]["query"]["n"])
                self.assertGreater(alerts, 1000, "alerts answered by the program, not in the web process")

                folder_root = os.path.join(world.home, ".cache", "talvenor", "web-process")
                folders = os.listdir(folder_root)
                self.assertEqual(len(folders), 1)
                folder = os.path.join(folder_root, folders[0])
                with open(os.path.join(folder, MODULE), "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), folders[0])
                for path in (os.path.dirname(folder_root), folder_root, folder):
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700, path)
                self.assertEqual(os.listdir(folder), [MODULE])
                maps = [m for p in web_processes_of(session.child.pid) for m in mapped_modules(p)]
                self.assertEqual(sorted(set(maps)), [os.path.join(folder, MODULE)])
                self.assertNotRegex(session.child.log_text(), re.compile("web-process module", re.I))
            finally:
                session.close()


if __name__ == "__main__":
    unittest.main()
