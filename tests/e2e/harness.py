"""Starts the real program the way a user's desktop would, each run in a world of its own.

A World owns a temporary root with HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_STATE_HOME, its own
Xvfb and its own D-Bus session bus. Every process it starts runs in a process group of its own and
is stopped by that group's id when the world closes, so nothing outlives a test.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

SOURCE_DIR = os.environ.get("TALV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUT_DIR = os.environ.get("TALV_E2E_OUTPUT") or os.path.join(SOURCE_DIR, "test-output", "e2e")
MAIN_TITLE = "岚屿笺 · 聚合社交与实时翻译"
APP_ID = "com.talvenor.app"


PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")


def clear_proxy_env(environ=os.environ):
    """Drops the proxy variables the calling shell may have set: the program's sessions and clients
    without a proxy of their own follow them, and so would Python's own requests, while every peer
    of the flows is on loopback. A flow that wants a system proxy sets it for its program itself."""
    for name in PROXY_VARIABLES:
        environ.pop(name, None)


def isolate_network():
    """Re-runs the current script in a network namespace of its own with only loopback up, so no
    test traffic can leave the machine whatever the program under test is configured with (as
    root; elsewhere it goes on in the shared namespace and says so)."""
    import sys

    if os.environ.get("TALV_E2E_NETNS") or os.environ.get("TALV_E2E_SHARED_NET"):
        return
    if shutil.which("unshare") and subprocess.run(["unshare", "--net", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        env = dict(os.environ, TALV_E2E_NETNS="1")
        argv = [sys.executable, *sys.argv]
        script = 'ip link set lo up && exec "$@"'
        os.execvpe("unshare", ["unshare", "--net", "--", "sh", "-c", script, "sh", *argv], env)
    print("note: no private network namespace (unshare --net failed); loopback peers only by configuration",
          file=sys.stderr)


def program_path():
    """The test build's executable: TALV_PROGRAM, else the tree's usual test build folders."""
    path = os.environ.get("TALV_PROGRAM")
    if path:
        return path
    for folder in ("build/test", "build", "build/e2e"):
        candidate = os.path.join(SOURCE_DIR, folder, "talvenor")
        if os.access(candidate, os.X_OK):
            return candidate
    return os.path.join(SOURCE_DIR, "build", "test", "talvenor")


def wait_until(fn, timeout, interval=0.05):
    """Polls fn until it returns something truthy; returns that value, or the last falsy one."""
    end = time.monotonic() + timeout
    while True:
        value = fn()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def source_has(*paths):
    return all(os.path.exists(os.path.join(SOURCE_DIR, p)) for p in paths)


class Child:
    """One started process, leader of its own process group."""

    def __init__(self, argv, env, log_path, cwd=None, pass_fds=()):
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "ab")
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, start_new_session=True, pass_fds=pass_fds)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def signal(self, sig):
        if self.running():
            os.kill(self.pid, sig)

    def stop(self, grace=5.0):
        """SIGTERM, then SIGKILL to the group after the grace period; the exit code (128 + n when killed)."""
        if self.running():
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if self.wait(grace) is None:
                self.kill_group()
        self.kill_group()  # helpers the child left behind in its group
        code = self.proc.wait()
        self._log.close()
        return code if code >= 0 else 128 - code

    def kill_group(self):
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class World:
    """A private desktop: display, session bus and a fresh home. Use as a context manager."""

    def __init__(self, name, screen="1920x1080x24"):
        self.name = name
        self.screen = screen
        self.root = tempfile.mkdtemp(prefix="talv-e2e-%s-" % name)
        self.children = []
        self.home = os.path.join(self.root, "home")
        self.runtime_dir = os.path.join(self.root, "run")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.state_home = os.path.join(self.home, ".local", "state")
        self.logs = os.path.join(self.root, "logs")
        for folder in (self.home, self.data_home, self.state_home, self.logs):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.display = None
        self.bus_address = None
        self.dead_endpoints = os.path.join(self.root, "dead-endpoints.env")
        dead = "https://127.0.0.1:9"
        with open(self.dead_endpoints, "w") as f:
            f.write("service_base_url=%s/talv\nexit_ip_url=%s/echo?format=json\ngeolocation_url=%s/json/\n"
                    "connectivity_url=%s/generate_204\nportal_url=%s/\ntelegram_url=%s/a/\nwhatsapp_url=%s/\n"
                    "telegram_host=127.0.0.1\ntelegram_port=9\n" % ((dead,) * 7))
        self.extra_env = {}

    # -- lifecycle -------------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._start_display()
            self._start_bus()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for child in reversed(self.children):
            child.stop(grace=3.0)
        self.children.clear()
        if os.environ.get("TALV_E2E_KEEP"):
            print("kept", self.root)
            return
        # A full-disk or read-only case may leave a mount or an immutable file behind; clean up
        # what we can and never fail the test on it.
        subprocess.run(["chattr", "-R", "-i", self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def spawn(self, name, argv, env=None, cwd=None, pass_fds=()):
        child = Child(argv, env if env is not None else self.env(), os.path.join(self.logs, name + ".log"), cwd,
                      pass_fds)
        self.children.append(child)
        return child

    def forget(self, child):
        if child in self.children:
            self.children.remove(child)

    def _start_display(self):
        # -displayfd lets Xvfb pick a free display number itself: no race with parallel suites.
        read_fd, write_fd = os.pipe()
        log = os.path.join(self.logs, "xvfb.log")
        with open(log, "ab") as out:
            proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_fd)
        child = Child.__new__(Child)
        child.argv, child.log_path, child.proc, child.pid = ["Xvfb"], log, proc, proc.pid
        child._log = open(os.devnull, "ab")
        self.children.append(child)
        number = b""
        end = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise RuntimeError("Xvfb did not start: " + child.log_text())
        self.display = ":" + number.decode().strip()

    def _start_bus(self):
        bus_dir = os.path.join(self.root, "bus")
        os.makedirs(bus_dir, exist_ok=True)
        read_fd, write_fd = os.pipe()
        log = os.path.join(self.logs, "dbus.log")
        with open(log, "ab") as out:
            proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:dir=" + bus_dir, "--print-address=%d" % write_fd],
                                    pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=self.bus_env(), start_new_session=True)
        os.close(write_fd)
        child = Child.__new__(Child)
        child.argv, child.log_path, child.proc, child.pid = ["dbus-daemon"], log, proc, proc.pid
        child._log = open(os.devnull, "ab")
        self.children.append(child)
        address = b""
        end = time.monotonic() + 20
        while not address.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read_fd, 256)
            if not chunk:
                break
            address += chunk
        os.close(read_fd)
        if not address.strip():
            raise RuntimeError("dbus-daemon did not start: " + child.log_text())
        self.bus_address = address.decode().strip()

    # -- environment -----------------------------------------------------------------------------

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k not in ("WAYLAND_DISPLAY", "XDG_CONFIG_HOME",
                                                                  "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR")}
        env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_HOME": self.data_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            # GTK and WebKit keep caches for the life of the process; the leak report of a
            # sanitizer build would turn every clean exit into a failure.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        })
        # Nothing configured for a real host is ever asked: unset endpoints point at a closed
        # loopback port until a flow starts the fake service.
        env["TALV_TEST_ENDPOINTS"] = self.dead_endpoints
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def bus_env(self):
        """The session bus's environment, which the services it starts inherit."""
        return self.base_env()

    def env(self):
        env = self.base_env()
        env.update(self.extra_env)
        return env

    @property
    def data_dir(self):
        return os.path.join(self.data_home, APP_ID)

    # -- the program -----------------------------------------------------------------------------

    def start_program(self, name="talvenor", args=(), env=None):
        return self.spawn(name, [program_path(), *args], env=env)

    # -- X helpers -------------------------------------------------------------------------------

    def x(self, *argv, timeout=10):
        """Runs an X tool on this world's display and returns its standard output ("" on failure)."""
        try:
            out = subprocess.run(list(argv), env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else ""

    def find_window(self, title=MAIN_TITLE, pid=None, visible=True):
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", "^" + title + "$"]
        ids = self.x(*argv).split()
        return ids[0] if ids else None

    def wait_window(self, title=MAIN_TITLE, timeout=30, pid=None, visible=True):
        return wait_until(lambda: self.find_window(title, pid, visible), timeout, 0.1)

    def window_visible(self, window):
        return "Map State: IsViewable" in self.x("xwininfo", "-id", window)

    def geometry(self, window):
        """(x, y, width, height) of a window's client area in root coordinates."""
        info = self.x("xwininfo", "-id", window)
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        try:
            return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                    int(fields["Width"]), int(fields["Height"]))
        except (KeyError, ValueError):
            return None

    def click(self, window, x, y, button=1):
        """A click at (x, y) inside the window's client area, as the pointer would make it."""
        self.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", str(button))

    def type_text(self, text, window=None):
        argv = ["xdotool", "type", "--delay", "8"]
        if window:
            argv += ["--window", window]
        self.x(*argv, text, timeout=60)

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def screenshot(self, name, window=None):
        """Saves a picture of the screen (or one window) into the e2e output folder; returns its path."""
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        path = os.path.join(OUTPUT_DIR, name + ".png")
        self.x("import", "-window", window or "root", path, timeout=30)
        return path if os.path.exists(path) else None

    def pixels(self, window, x=0, y=0, w=None, h=None):
        """Raw RGB bytes of a window region (ImageMagick), for checks that something was painted."""
        geometry = self.geometry(window)
        if not geometry:
            return b""
        w = w or geometry[2]
        h = h or geometry[3]
        try:
            out = subprocess.run(["import", "-window", window, "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                                  "-depth", "8", "rgb:-"], env=self.env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            return b""
        return out.stdout


def distinct_colours(rgb, step=97):
    """How many different colours a sample of the pixels holds: 1 for a blank area."""
    seen = set()
    for i in range(0, len(rgb) - 2, 3 * step):
        seen.add(rgb[i:i + 3])
    return len(seen)


def process_tree(root_pid):
    """The pid and every descendant of it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields start after the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_kib(root_pid):
    return sum(pss_kib(pid) for pid in process_tree(root_pid))


SHELL_STUB_TEXT = "the shell is not built yet"


class NotReady(Exception):
    """A piece the flow needs is not on main yet; the text says which."""


def start_main(world, name="talvenor", timeout=60, env=None):
    """Starts the program and waits for its main window: (child, window id).

    NotReady while main has only the shell's placeholder entry point; RuntimeError when a real
    shell shows no window."""
    child = world.start_program(name, env=env)
    window = wait_until(lambda: world.find_window() or (None if child.running() else "gone"), timeout, 0.2)
    if window == "gone" or not window:
        log = child.log_text()
        if SHELL_STUB_TEXT in log:
            raise NotReady("the application shell is not on main yet (the program prints %r)" % SHELL_STUB_TEXT)
        child.stop()
        raise RuntimeError("no main window within %ds; program output:\n%s" % (timeout, log[-4000:]))
    return child, window


def launch(world, test, name="talvenor", timeout=60, env=None):
    """start_main for a test: a missing piece skips it, a window that never comes fails it."""
    import unittest

    try:
        return start_main(world, name, timeout, env)
    except NotReady as e:
        raise unittest.SkipTest(str(e))
    except RuntimeError as e:
        test.fail(str(e))


def wait_painted(world, window, timeout=30, colours=4):
    """Waits until the window shows content (more than a flat fill); True when it did."""
    from xlib import Display

    display = Display(world.display)
    try:
        return bool(wait_until(lambda: display.distinct_colours(int(window)) >= colours, timeout, 0.05))
    finally:
        display.close()


def floor_program_path():
    """The bare WebKitGTK window of the benchmarks (bench/startup_floor), when it was built."""
    path = os.environ.get("TALV_FLOOR_PROGRAM")
    if path:
        return path
    program = program_path()
    return os.path.join(os.path.dirname(program), "bench", "bench_startup_floor")


def unbuilt_commands(names):
    """Which of the named commands still answer "not built yet" in the command table on this tree."""
    import re

    try:
        with open(os.path.join(SOURCE_DIR, "src", "app", "command_table.cpp"), encoding="utf-8") as f:
            table = f.read()
    except OSError:
        return list(names)
    missing = []
    for name in names:
        m = re.search(r'\{"%s",(.*?)(?=\n\s*\{"|\Z)' % re.escape(name), table, re.S)
        if not m or "not_built(" in m.group(1):
            missing.append(name)
    return missing
