"""Update offered -> install -> relaunch into the new build, against the loopback update server.

The new build is this very program with a newer version: a copy of the test build whose version
slot is patched from 0.1.0 to 0.2.0, signed with the test key by Debian's minisign. Nothing in it
is faked, so the flow sees the real relaunch bring up the installed file: the new process asks the
update server for updates of version 0.2.0. The program runs under scripts/run without a display, as
on a headless machine: the private Xvfb that scripts/run starts must stay for the new process.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import time
import unittest

import app_driver
import harness
import xlib
from test_flows import Desk

UPDATE_SERVER = os.path.join(harness.SOURCE_DIR, "tests", "fakes", "update_server.py")
SIGNING_KEY = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "updater", "talv.key")
RUN = os.path.join(harness.SOURCE_DIR, "scripts", "run")
BRAND_600 = (0x05, 0x96, 0x69)  # the "立即更新" button: the only undimmed brand colour while the prompt is up
VERSION_SLOT = b"talv-version-slot:"


def newer_build(program, version, path):
    """A copy of the program that reports `version`, patched in place inside its NUL-padded slot."""
    with open(program, "rb") as f:
        data = bytearray(f.read())
    current = VERSION_SLOT + b"0.1.0\0"
    # A debug build also carries the slot's constant value in its debug information: patch every copy.
    if data.count(current) < 1:
        raise AssertionError("the test build holds no version slot")
    at = data.find(current)
    while at != -1:
        start = at + len(VERSION_SLOT)
        data[start:start + len(version) + 1] = version.encode() + b"\0"
        at = data.find(current, start)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)


class Update(unittest.TestCase):
    def test_update_offered_installed_and_relaunched_into_the_new_build(self):
        desk = Desk(self, "update")
        try:
            world = desk.world
            app = os.path.join(world.root, "app")
            os.makedirs(app)
            installed = os.path.join(app, "talvenor")
            shutil.copy2(harness.program_path(), installed)
            old_inode = os.stat(installed).st_ino
            package = os.path.join(world.root, "talvenor-0.2.0")
            newer_build(installed, "0.2.0", package)
            subprocess.run(["minisign", "-S", "-q", "-s", SIGNING_KEY, "-m", package, "-x", package + ".minisig",
                            "-t", "talvenor 0.2.0"], check=True, stdin=subprocess.DEVNULL)
            signature = base64.b64encode(open(package + ".minisig", "rb").read()).decode()

            # The update server shares the fake service's CA, so one trust anchor serves both.
            upd = os.path.join(world.root, "update")
            tls = os.path.join(upd, "tls")
            os.makedirs(tls)
            for name in ("ca.pem", "ca.key", "server.pem", "server.key"):
                shutil.copy2(os.path.join(desk.service.dir, name), tls)
            upd_server = world.spawn("update-server", ["python3", UPDATE_SERVER, "--dir", upd])
            port_file = os.path.join(upd, "port")
            self.assertTrue(harness.wait_until(lambda: os.path.exists(port_file), 15), upd_server.log_text())
            base = "https://127.0.0.1:%s" % open(port_file).read().strip()
            offer = {"version": "0.2.0", "notes": "e2e update", "pub_date": "2026-12-01T08:30:00+08:00",
                     "platforms": {"linux-x86_64": {"url": base + "/package", "signature": signature}}}
            with open(os.path.join(upd, "routes.json"), "w") as f:
                json.dump({"/linux/x86_64/0.1.0": {"status": 200, "body": json.dumps(offer)},
                           "/linux/x86_64/0.2.0": {"status": 204},
                           "/package": {"status": 200, "file": package}}, f)
            requests_log = os.path.join(upd, "requests.log")

            def asked(path):
                try:
                    with open(requests_log) as f:
                        return path in f.read().split()
                except OSError:
                    return False

            with open(desk.service.endpoints_file, "a") as f:
                f.write("update_endpoint=%s/{{target}}/{{arch}}/{{current_version}}\n" % base)

            os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
            app_driver.write_token(world, desk.service.login())
            app_driver.write_accounts(world, [])
            env = app_driver.program_env(world, desk.site, desk.service)
            env.pop("DISPLAY", None)
            old = world.spawn("talvenor-old", [RUN, "--program", installed], env=env)
            started = harness.wait_until(
                lambda: re.search(r"^no display: started Xvfb on (:\d+)$", old.log_text(), re.M), 30, 0.1)
            self.assertTrue(started, "scripts/run started no Xvfb: " + old.log_text()[-2000:])
            # From here on the world's X tools look at the display of scripts/run.
            world.display = started.group(1)
            window = world.wait_window(timeout=60, pid=old.pid)
            self.assertTrue(window, old.log_text()[-2000:])
            self.assertTrue(harness.wait_painted(world, window), "the main window never painted")

            # The prompt's backdrop dims the whole window, the rail included.
            rail = (app_driver.RAIL_X, world.geometry(window)[3] // 2)
            lit = _brightness(world, window, *rail)
            self.assertTrue(harness.wait_until(lambda: asked("/linux/x86_64/0.1.0"), 30), "the program never checked")
            self.assertTrue(harness.wait_until(lambda: _brightness(world, window, *rail) < lit * 0.7, 20, 0.2),
                            "no update prompt appeared")
            display = xlib.Display(world.display)
            try:
                button = harness.wait_until(lambda: xlib.find_colour(display, int(window), BRAND_600), 10, 0.2)
            finally:
                display.close()
            self.assertTrue(button, "the prompt shows no update button")
            world.screenshot("flow-update-1-offered")  # for people to look at; the checks are above
            world.click(window, *button)

            self.assertTrue(harness.wait_until(lambda: asked("/package"), 30), "the package was never downloaded")
            self.assertIsNotNone(old.wait(90), "the old process did not end after the relaunch")
            self.assertEqual(old.proc.returncode, 0, old.log_text()[-2000:])
            # The new process is the installed file (the old image was unlinked by the rename).
            new_pids = harness.wait_until(lambda: _pids_running(installed), 10)
            self.assertEqual(len(new_pids), 1, "instances of the installed program: %r" % new_pids)
            new_pid = new_pids[0]
            self.assertNotEqual(new_pid, old.pid)
            new_window = world.wait_window(timeout=60, pid=new_pid)
            self.assertTrue(new_window, "the new build showed no window")
            self.assertTrue(harness.wait_painted(world, new_window), "the new build's window never painted")
            self.assertTrue(harness.wait_until(lambda: asked("/linux/x86_64/0.2.0"), 30),
                            "the relaunched program is not the new version")
            windows = world.x("xdotool", "search", "--onlyvisible", "--name", "^" + harness.MAIN_TITLE + "$").split()
            self.assertEqual(windows, [new_window])
            self.assertEqual(_pids_running(installed), [new_pid])

            # Replaced by a rename: a new inode with the package's bytes, nothing left beside it.
            st = os.stat(installed)
            self.assertNotEqual(st.st_ino, old_inode)
            self.assertEqual(st.st_mode & 0o777, 0o755)
            self.assertTrue(_same_bytes(installed, package), "the installed file is not the package")
            self.assertEqual(os.listdir(app), ["talvenor"])
            # The new build found nothing newer: its layout shows undimmed, with no prompt over it.
            self.assertTrue(harness.wait_until(lambda: _brightness(world, new_window, *rail) >= lit * 0.9, 10, 0.2),
                            "the new build's window is dimmed or not its main layout")
            time.sleep(1.0)
            self.assertGreaterEqual(_brightness(world, new_window, *rail), lit * 0.9, "a prompt opened in the new build")
            world.screenshot("flow-update-2-relaunched")  # for people to look at
        finally:
            # The relaunched process is in the old one's process group, which closing the world ends;
            # kill by executable too in case it ever leaves that group.
            for pid in _pids_running(os.path.join(desk.world.root, "app", "talvenor")):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            desk.close()


def _brightness(world, window, x, y):
    rgb = world.pixels(window, x, y, 1, 1)
    return sum(rgb[:3]) if len(rgb) >= 3 else 0


def _same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def _pids_running(executable):
    """Processes whose image is `executable` as it is now (not an unlinked older file)."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == executable:
                    out.append(int(entry))
            except OSError:
                pass
    return sorted(out)


if __name__ == "__main__":
    unittest.main()
