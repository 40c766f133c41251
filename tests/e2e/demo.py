#!/usr/bin/env python3
"""scripts/demo: the program as a newcomer can try it without the talvenor service.

Starts, on loopback only, the end-to-end suite's own peers: the fake talvenor service with a demo
user, the fixture platform pages over HTTPS on 127.0.0.2 (trusted through their test CA),
microsocks with a password, and then the test build of the program in a temporary HOME whose data
folder holds three demo accounts (direct, through the authenticated proxy via the local relay, a
custom address) and translation switched on. Prints what it started; stops all of it when the
program ends or on Ctrl+C (SIGINT, SIGTERM, SIGHUP).

Usage: demo.py --program PATH [--keep]
"""
import argparse
import os
import secrets
import select
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "fixtures"))

import app_driver  # noqa: E402
import harness  # noqa: E402
import peers  # noqa: E402
from fixture_site import Site  # noqa: E402

DEMO_EMAIL = "demo@talvenor.test"
DEMO_PASSWORD = "demo-2026"
# Nothing the demo does may leave the machine: the update check goes to a closed loopback port.
DEAD_UPDATE_ENDPOINT = "https://127.0.0.1:9/{{target}}/{{arch}}/{{current_version}}"


class Stop(Exception):
    pass


def _stop(signum, frame):
    raise Stop(signal.Signals(signum).name)


class DemoWorld(harness.World):
    """A world on the user's own display and session bus when there are any; a private Xvfb and
    bus otherwise. HOME, XDG_RUNTIME_DIR and the data folders are always its own, so a demo never
    touches the user's accounts and runs beside the user's own instance of the program."""

    def __init__(self):
        super().__init__("demo")
        self.own_display = {}
        wayland = os.environ.get("WAYLAND_DISPLAY")
        if wayland and not os.environ.get("GDK_BACKEND"):
            # The socket's name is relative to the user's runtime folder, which the demo replaces.
            runtime = os.environ.get("XDG_RUNTIME_DIR", "")
            self.own_display["WAYLAND_DISPLAY"] = wayland if os.path.isabs(wayland) else os.path.join(runtime, wayland)
        self.private = not os.environ.get("DISPLAY") and not self.own_display

    def start(self):
        if self.private:
            self._start_display()
        if self.private or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            # Without a bus GLib would launch one of its own that outlives the demo.
            self._start_bus()
        return self

    def bus_env(self):
        # The services the demo's own bus starts must not reach the user's display: the accessibility
        # bus's launcher would announce its address in a root-window property (AT_SPI_BUS) that names
        # the demo folder and outlives the demo when the launcher is stopped before it tidies up.
        env = super().bus_env()
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def base_env(self):
        env = super().base_env()
        if self.own_display:
            env.update(self.own_display)
            env.pop("GDK_BACKEND", None)
        if os.environ.get("LANG"):
            env["LANG"] = os.environ["LANG"]
        return env


# Each account signs in to the fixture pages under a name of its own, which its page then shows.
DEMO_PAGE_USERS = ("直连演示", "代理演示", "自定义演示")


def demo_accounts(site, socks):
    direct, relayed, custom = DEMO_PAGE_USERS
    return [
        app_driver.account("demo-direct", "演示 · 直连", site.login_url(direct), platform="telegram"),
        app_driver.account("demo-relay", "演示 · 经认证代理", site.login_url(relayed), proxy=socks.proxy_config(),
                           platform="whatsapp"),
        app_driver.account("demo-custom", "演示 · 自定义网址", site.login_url(custom), platform="custom"),
    ]


def start_demo(world, program):
    """Starts the peers and the program inside world; returns (site, child, lines to print)."""
    site = Site(os.path.join(world.root, "site")).start()
    service = app_driver.FakeService(world, users=((DEMO_EMAIL, DEMO_PASSWORD),))
    socks = peers.Microsocks(world, user="demo-proxy", password=secrets.token_urlsafe(9))

    os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
    accounts = demo_accounts(site, socks)
    app_driver.write_accounts(world, accounts)
    app_driver.write_json(os.path.join(world.data_dir, "settings.json"),
                          {"enabled": True, "sourceLang": "auto", "targetLang": "zh-CN"})
    endpoints = os.path.join(world.root, "endpoints.env")
    with open(service.endpoints_file) as f, open(endpoints, "w") as out:
        out.write(f.read().rstrip("\n") + "\nupdate_endpoint=%s\n" % DEAD_UPDATE_ENDPOINT)

    env = app_driver.program_env(world, site, service)
    env["TALV_TEST_ENDPOINTS"] = endpoints
    # The program hands the keeper's write end to the successor of a restart: the demo lasts while
    # any holder runs, not only the process it started.
    keeper, keeper_end = os.pipe()
    env["TALV_DISPLAY_KEEPER"] = str(keeper_end)
    child = world.spawn("talvenor", [program], env=env, pass_fds=(keeper_end,))
    os.close(keeper_end)
    child.keeper = keeper

    lines = [
        "demo folder: %s" % world.root,
        "  sign in as: %s" % DEMO_EMAIL,
        "  password:   %s" % DEMO_PASSWORD,
        "fake talvenor service: %s (requests logged in %s)" % (service.base, os.path.join(service.dir, "requests.jsonl")),
        "fixture platform pages: %s (test CA %s; log %s)" % (site.url("/"), site.ca_pem, site.log_path),
        "microsocks: socks5://127.0.0.1:%d, user %s, password %s" % (socks.port, socks.user, socks.password),
        "accounts in %s:" % os.path.join(world.data_dir, "accounts.json"),
    ]
    for a, page_user in zip(accounts, DEMO_PAGE_USERS):
        route = "via the local relay to microsocks" if a["proxy"] else "direct"
        lines.append("  %s  [%s] the fixture chat page, signed in there as %s; %s" % (a["name"], a["platform"], page_user,
                                                                                    route))
    lines += [
        "translation on (auto -> zh-CN); the fake service translates to \"[zh-CN] <text>\"",
        "display: %s" % ("private Xvfb %s (nothing to see)" % world.display if world.private else "your own"),
        "program: %s (pid %d, output in %s)" % (child.argv[0], child.pid, child.log_path),
        "the demo ends with the program (tray menu \"退出岚屿笺\") or Ctrl+C",
    ]
    return site, child, lines


def _keeper_closed(fd, timeout=0.2):
    """Whether the last holder of the keeper's write end is gone (waits up to timeout)."""
    readable, _, _ = select.select([fd], [], [], timeout)
    return bool(readable) and os.read(fd, 4096) == b""


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="a test build of the program (TALV_TEST_BUILD=ON)")
    parser.add_argument("--keep", action="store_true", help="keep the demo folder afterwards")
    args = parser.parse_args(argv)
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        print("demo: no program at %s" % program, file=sys.stderr)
        return 1
    if args.keep:
        os.environ["TALV_E2E_KEEP"] = "1"

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _stop)
    world = DemoWorld()
    site = None
    code = 0
    try:
        world.start()
        site, child, lines = start_demo(world, program)
        print("\n".join(lines), flush=True)
        while not _keeper_closed(child.keeper):
            pass
        code = child.wait(10) or 0
        print("demo: the program ended (exit code %d); stopping everything" % code, flush=True)
        if code:
            print(child.log_text()[-3000:], file=sys.stderr)
    except Stop as stop:
        print("demo: %s; stopping everything" % stop, flush=True)
    except (RuntimeError, harness.NotReady) as e:
        print("demo: %s" % e, file=sys.stderr)
        code = 1
    finally:
        # Further signals must not cut the clean-up short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        if site:
            site.stop()
        world.close()
        print("demo: stopped", flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
