"""scripts/demo brings up the program signed in with its three demo accounts and stops all it
started on Ctrl+C; the private Xvfb of scripts/xvfb-env goes with the program that replaced the
shell sourcing it, however that program ends, and stays while the successor of a restart runs.
"""
import json
import os
import re
import signal
import subprocess
import tempfile
import unittest

import app_driver
import demo as demo_script
import harness
import peers
import xlib

DEMO = os.path.join(harness.SOURCE_DIR, "scripts", "demo")
XVFB_ENV = os.path.join(harness.SOURCE_DIR, "scripts", "xvfb-env")
RUN = os.path.join(harness.SOURCE_DIR, "scripts", "run")
BRAND_600 = (0x05, 0x96, 0x69)  # the rail's add button
ADD_FROM_BOTTOM = 107


def printed(log, pattern):
    m = re.search(pattern, log, re.M)
    return m.group(1) if m else None


def site_loads(log_path):
    try:
        with open(log_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []
    return [r for r in records if r["path"] == "/beacon" and r["query"].get("event") == "load"]


def microsocks_peers(port):
    """Remote ends of the connections a microsocks process holds to port (ss -tnp)."""
    out = subprocess.run(["ss", "-tnpH"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    return [line for line in out.splitlines() if '"microsocks"' in line and line.split()[4].endswith(":%d" % port)]


class Demo(unittest.TestCase):
    def test_demo_signs_in_shows_three_accounts_opens_the_proxied_one_and_stops_on_ctrl_c(self):
        with harness.World("demo") as world:
            demo = world.spawn("demo", [DEMO, "--program", harness.program_path()])
            log = harness.wait_until(lambda: "program: " in demo.log_text() and demo.log_text()
                                     or (None if demo.running() else "ended"), 60, 0.2)
            self.assertTrue(log and log != "ended", "the demo did not start: " + demo.log_text()[-3000:])
            root = printed(log, r"^demo folder: (.+)$")
            email = printed(log, r"^  sign in as: (\S+)$")
            password = printed(log, r"^  password:\s+(\S+)$")
            site_log = printed(log, r"^fixture platform pages: https://127\.0\.0\.2:\d+/ \(test CA .+; log (.+)\)$")
            socks_port = printed(log, r"^microsocks: socks5://127\.0\.0\.1:(\d+), user \S+, password \S+$")
            self.assertTrue(all((root, email, password, site_log, socks_port)), log)
            self.assertEqual(len(re.findall(r"^  演示 · ", log, re.M)), 3, log)
            data_dir = os.path.join(root, "home", ".local", "share", harness.APP_ID)

            window = world.wait_window(timeout=60)
            self.assertTrue(window, "the demo's program showed no window:\n" + log)
            self.assertTrue(harness.wait_painted(world, window), "the main window never painted")
            world.screenshot("flow-demo-1-sign-in")
            app_driver.sign_in_through_screen(world, window, email, password)
            self.assertTrue(harness.wait_until(lambda: os.path.exists(os.path.join(data_dir, "auth.json")), 20),
                            "signing in with the printed e-mail and password stored no token")

            display = xlib.Display(world.display)
            try:
                x, y, w, h = world.geometry(window)
                root_window = xlib.root_window(display)

                def pixels(px, py, pw, ph):
                    return xlib.read_pixels(display, root_window, x + px, y + py, pw, ph)

                def has(rgb, px, py, pw, ph):
                    return any(all(abs(p[i] - rgb[i]) <= 2 for i in range(3)) for row in pixels(px, py, pw, ph)
                               for p in row)

                def tile_drawn(index):
                    top = app_driver.FIRST_TILE_Y + index * app_driver.TILE_PITCH - 20
                    return len({p for row in pixels(12, top, 40, 40) for p in row}) > 1

                self.assertTrue(harness.wait_until(lambda: has(BRAND_600, 22, h - ADD_FROM_BOTTOM - 10, 20, 20), 20),
                                "the main layout did not follow the sign-in")
                self.assertTrue(harness.wait_until(lambda: all(tile_drawn(i) for i in range(3)), 10),
                                "the rail does not show the three demo accounts")
                self.assertFalse(tile_drawn(3), "the rail shows more than the three demo accounts")
            finally:
                display.close()
            world.screenshot("flow-demo-2-accounts")

            # The second account goes through microsocks via the local relay.
            before = len(site_loads(site_log))

            def relayed_loads():
                return [b for b in site_loads(site_log)[before:] if b["user"] == demo_script.DEMO_PAGE_USERS[1]]
            for _ in range(3):
                app_driver.click_tile(world, window, 1)
                if harness.wait_until(relayed_loads, 10):
                    break
            self.assertTrue(relayed_loads(), "the proxied demo account opened no page")
            site_port = int(re.search(r"https://127\.0\.0\.2:(\d+)/", log).group(1))
            self.assertTrue(harness.wait_until(lambda: microsocks_peers(site_port), 10),
                            "the proxied account's page did not come through microsocks")
            world.screenshot("flow-demo-3-proxied-account")

            program_pid = int(printed(log, r"^program: .+ \(pid (\d+),"))
            demo.signal(signal.SIGINT)
            self.assertEqual(demo.wait(30), 0, demo.log_text()[-3000:])
            self.assertIn("demo: stopped", demo.log_text())
            self.assertFalse(os.path.exists("/proc/%d" % program_pid) and _alive(program_pid),
                             "the program outlived the demo")
            self.assertFalse(os.path.exists(root), "the demo folder was left behind")
            self.assertFalse(microsocks_peers(site_port) or peers.listening(int(socks_port)), "microsocks outlived the demo")


class DemoRestart(unittest.TestCase):
    def test_demo_lasts_while_the_successor_of_a_restart_runs(self):
        """The demo ends with the program, and a restart's new process is the program: the real
        relaunch (in the restart probe, started by the demo as its program) must not end the demo."""
        probe = os.path.join(os.path.dirname(harness.program_path()), "tests", "talv_relaunch_probe")
        if not os.access(probe, os.X_OK):
            self.skipTest("no restart probe beside the program: " + probe)
        with harness.World("demo-restart") as world:
            folder = os.path.join(world.root, "probe")
            os.makedirs(folder)
            open(os.path.join(folder, "restart-once"), "w").close()
            program = os.path.join(world.root, "program")
            with open(program, "w") as f:
                f.write('#!/bin/sh\nexec "%s" "%s"\n' % (probe, folder))
            os.chmod(program, 0o755)
            demo = world.spawn("demo", [DEMO, "--program", program])
            log = harness.wait_until(lambda: "program: " in demo.log_text() and demo.log_text()
                                     or (None if demo.running() else "ended"), 60, 0.2)
            self.assertTrue(log and log != "ended", "the demo did not start: " + demo.log_text()[-3000:])
            first = int(printed(log, r"^program: .+ \(pid (\d+),"))

            def successor():
                pids = [int(n[4:]) for n in os.listdir(folder) if n.startswith("pid-") and int(n[4:]) != first]
                return pids and _alive(pids[0]) and pids[0]
            new_pid = harness.wait_until(successor, 30)
            self.assertTrue(new_pid, "the program did not restart: " + demo.log_text()[-3000:])
            self.assertTrue(harness.wait_until(lambda: not _alive(first), 15), "the restarted process did not end")
            self.assertFalse(harness.wait_until(lambda: not demo.running(), 3),
                             "the demo ended with the restarted process: " + demo.log_text()[-2000:])
            os.kill(new_pid, signal.SIGTERM)
            self.assertEqual(demo.wait(30), 0, demo.log_text()[-3000:])
            self.assertIn("demo: the program ended", demo.log_text())


class DemoDisplayLeftClean(unittest.TestCase):
    def test_demo_on_a_display_without_a_session_bus_leaves_no_property_pointing_into_its_folder(self):
        """A user's display with no session bus: the demo brings its own bus, and nothing started on it
        may leave a root-window property (the accessibility bus's AT_SPI_BUS) naming the demo folder."""
        with harness.World("demo-display") as world:
            env = world.env()
            env.pop("DBUS_SESSION_BUS_ADDRESS")
            demo = world.spawn("demo", [DEMO, "--program", harness.program_path()], env=env)
            log = harness.wait_until(lambda: "program: " in demo.log_text() and demo.log_text()
                                     or (None if demo.running() else "ended"), 60, 0.2)
            self.assertTrue(log and log != "ended", "the demo did not start: " + demo.log_text()[-3000:])
            root = printed(log, r"^demo folder: (.+)$")
            self.assertIn("display: your own", log)
            window = world.wait_window(timeout=60)
            self.assertTrue(window, "the demo's program showed no window:\n" + log)
            self.assertTrue(harness.wait_painted(world, window), "the main window never painted")
            # Accessibility stays on in the demo: its registry is up once the page's process joined it.
            bus_log = os.path.join(root, "logs", "dbus.log")
            self.assertTrue(harness.wait_until(lambda: "org.a11y.atspi.Registry" in _read(bus_log), 30),
                            "the accessibility registry never started on the demo's bus:\n" + _read(bus_log))

            def naming_the_folder():
                properties = world.x("xprop", "-root")
                self.assertTrue(properties, "xprop read nothing from the display")
                return [line for line in properties.splitlines() if root in line]
            self.assertEqual(naming_the_folder(), [], "root-window properties name the demo folder while it runs")
            demo.signal(signal.SIGINT)
            self.assertEqual(demo.wait(30), 0, demo.log_text()[-3000:])
            self.assertFalse(os.path.exists(root), "the demo folder was left behind")
            self.assertEqual(naming_the_folder(), [], "root-window properties name the removed demo folder")


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class XvfbEnv(unittest.TestCase):
    """A script without a display sources scripts/xvfb-env and then execs its program, as scripts/run
    does: the Xvfb must end once that program, and anything it left running, is gone."""

    CASES = [
        ("the program ends", "exec sleep 1", None),
        ("the program is killed", "exec sleep 60", signal.SIGKILL),
    ]

    def test_private_xvfb_ends_with_the_program_however_it_ends(self):
        env = _without_display()
        for name, tail, sig in self.CASES:
            with self.subTest(name):
                proc = subprocess.Popen(["bash", "-c", 'source "$1"; echo "xvfb $TALV_XVFB_PID" >&2; ' + tail,
                                         "bash", XVFB_ENV], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                line = proc.stderr.readline().decode()
                while line and not line.startswith("xvfb "):
                    line = proc.stderr.readline().decode()
                self.assertTrue(line, "no Xvfb was started")
                xvfb = int(line.split()[1])
                self.assertTrue(_alive(xvfb), "the Xvfb is not running while the program runs")
                if sig:
                    proc.send_signal(sig)
                proc.wait(30)
                proc.stderr.close()
                self.assertTrue(harness.wait_until(lambda: not _alive(xvfb), 15), "the Xvfb outlived the program")

    def test_private_xvfb_of_scripts_run_stays_with_the_successor_of_a_restart(self):
        """The real restart (the program's own relaunch, in the restart probe) under scripts/run:
        the old process ends, and the display stays for its successor until that ends too."""
        probe = os.path.join(os.path.dirname(harness.program_path()), "tests", "talv_relaunch_probe")
        if not os.access(probe, os.X_OK):
            self.skipTest("no restart probe beside the program: " + probe)
        with tempfile.TemporaryDirectory(prefix="talv-e2e-restart-") as root:
            folder, runtime = os.path.join(root, "probe"), os.path.join(root, "run")
            os.makedirs(folder)
            os.makedirs(runtime, mode=0o700)
            open(os.path.join(folder, "restart-once"), "w").close()
            env = dict(_without_display(), XDG_RUNTIME_DIR=runtime, ASAN_OPTIONS="detect_leaks=0")
            proc = subprocess.Popen([RUN, "--program", probe, folder], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
            try:
                display = None
                for line in proc.stderr:
                    m = re.match(r"no display: started Xvfb on (:\d+)", line.decode())
                    if m:
                        display = m.group(1)
                        break
                self.assertTrue(display, "scripts/run started no Xvfb")
                xvfb = _xvfb_of(display)
                self.assertTrue(xvfb, "no Xvfb runs for " + display)
                self.assertEqual(proc.wait(30), 0, "the restarted process did not end with 0")

                def successor():
                    pids = [int(n[4:]) for n in os.listdir(folder) if n.startswith("pid-") and int(n[4:]) != proc.pid]
                    return pids and _alive(pids[0]) and pids[0]
                new_pid = harness.wait_until(successor, 20)
                self.assertTrue(new_pid, "no successor came up")
                self.assertFalse(harness.wait_until(lambda: not _alive(xvfb), 3),
                                 "the Xvfb went with the old process while its successor runs")
                reach = subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                self.assertEqual(reach.returncode, 0, "the successor's display does not answer")
                os.kill(new_pid, signal.SIGTERM)
                self.assertTrue(harness.wait_until(lambda: not _alive(new_pid), 15), "the successor did not end")
                self.assertTrue(harness.wait_until(lambda: not _alive(xvfb), 15), "the Xvfb outlived the successor")
            finally:
                proc.stderr.close()
                for name in os.listdir(folder):
                    if name.startswith("pid-") and _alive(int(name[4:])):
                        os.kill(int(name[4:]), signal.SIGKILL)


def _without_display():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def _xvfb_of(display):
    """The pid of the Xvfb serving display, from /proc."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and os.path.basename(argv[0]) == b"Xvfb" and display.encode() in argv[1:2]:
                return int(entry)
    return None
