"""Update offered -> install -> relaunch into the new build, against the loopback update server.

The "new build" is a signed package that, when started, leaves a mark and then runs the same
program, so the flow can see that the relaunch started the installed file and not the old image.
"""
import base64
import json
import os
import shutil
import subprocess
import time
import unittest

import app_driver
import harness
import xlib
from test_flows import Desk, held

UPDATE_SERVER = os.path.join(harness.SOURCE_DIR, "tests", "fakes", "update_server.py")
SIGNING_KEY = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "updater", "talv.key")
BRAND_600 = (0x05, 0x96, 0x69)  # the "立即更新" button


@held("check_auth", "check_for_update", "install_update", "relaunch")
class Update(unittest.TestCase):
    def test_update_offered_installed_and_relaunched_into_the_new_build(self):
        for path in (UPDATE_SERVER, SIGNING_KEY):
            if not os.path.exists(path):
                self.skipTest(path + " is not on main yet")
        desk = Desk(self, "update")
        try:
            world = desk.world
            app = os.path.join(world.root, "app")
            os.makedirs(app)
            installed = os.path.join(app, "talvenor")
            real = os.path.join(app, "talvenor-real")
            shutil.copy2(harness.program_path(), installed)
            shutil.copy2(harness.program_path(), real)
            marker = os.path.join(world.root, "new-build-ran")
            package = os.path.join(world.root, "package")
            with open(package, "w") as f:
                f.write('#!/bin/sh\necho 0.2.0 > "%s"\nexec "%s" "$@"\n' % (marker, real))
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
            port = int(open(port_file).read().strip())
            base = "https://127.0.0.1:%d" % port
            offer = {"version": "0.2.0", "notes": "e2e update", "pub_date": "2026-12-01T08:30:00+08:00",
                     "url": base + "/package", "signature": signature}
            with open(os.path.join(upd, "routes.json"), "w") as f:
                json.dump({"/linux/x86_64/0.1.0": {"status": 200, "body": json.dumps(offer)},
                           "/package": {"status": 200, "file": package}}, f)
            with open(desk.service.endpoints_file, "a") as f:
                f.write("update_endpoint=%s/{{target}}/{{arch}}/{{current_version}}\n" % base)

            os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
            app_driver.write_token(world, desk.service.login())
            app_driver.write_accounts(world, [])
            env = app_driver.program_env(world, desk.site, desk.service)
            old = world.spawn("talvenor-old", [installed], env=env)
            window = world.wait_window(timeout=60)
            self.assertTrue(window, old.log_text()[-2000:])
            display = xlib.Display(world.display)
            button = harness.wait_until(lambda: xlib.find_colour(display, int(window), BRAND_600), 20, 0.3)
            self.assertTrue(button, "no update prompt appeared")
            world.screenshot("flow-update-1-offered")
            world.click(window, *button)
            self.assertTrue(harness.wait_until(lambda: os.path.exists(marker), 60),
                            "the relaunch did not start the installed package: " + old.log_text()[-2000:])
            self.assertIsNotNone(old.wait(20), "the old process did not end after the relaunch")
            new_window = world.wait_window(timeout=60)
            self.assertTrue(new_window, "the new build showed no window")
            self.assertEqual(len(world.x("xdotool", "search", "--onlyvisible", "--name",
                                         "^" + harness.MAIN_TITLE + "$").split()), 1)
            with open(installed, "rb") as f:
                self.assertEqual(f.read(), open(package, "rb").read(), "the installed file is not the package")
            time.sleep(1)
            world.screenshot("flow-update-2-relaunched")
            display.close()
        finally:
            # The relaunched process is not a child of ours: end it by its pid from the process list.
            for pid in _pids_of(os.path.join(desk.world.root, "app")):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            desk.close()


def _pids_of(folder):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry).startswith(folder + "/"):
                    out.append(int(entry))
            except OSError:
                pass
    return out


if __name__ == "__main__":
    unittest.main()
