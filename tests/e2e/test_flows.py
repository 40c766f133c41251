"""The program as a user meets it: sign-in, two accounts (one through an authenticated SOCKS5
upstream via the local relay, one direct), switching, logins kept across restarts, translation,
quick replies, the profile name, close to tray and a second start.

Accounts are put into accounts.json between runs rather than typed into the editor; everything
else goes through the window with xdotool. The fixture pages report what happens in them to the
fixture site (load events, what lands in the outgoing box), and the fake service logs every
request, so the assertions read the peers' records, not the program's insides.
"""
import json
import os
import signal
import threading
import time
import unittest

import app_driver
import harness
import peers
import xlib
from fixture_site import Site

RUN_HELD = bool(os.environ.get("TALV_E2E_RUN_HELD"))
HELD = ("written against the declared UI and commands but not yet run against a landed shell; "
                "TALV_E2E_RUN_HELD=1 runs it")


def held(*commands):
    """Holds a flow until it has run against the landed pieces; says which commands it still lacks."""
    if RUN_HELD:
        return lambda cls: cls
    missing = harness.unbuilt_commands(commands)
    return unittest.skip(HELD + ("; it needs %s, not built on main yet" % ", ".join(missing) if missing else ""))


SESSION_X, SESSION_Y = 66, 46  # where the session view starts inside the main window
FIXTURE_HEADER = (0x25, 0x63, 0xEB)  # the fixture chat page's header


class Desk:
    """One world with the fixture site, the fake service and the program's window."""

    def __init__(self, test, name):
        self.test = test
        self.world = harness.World(name).__enter__()
        try:
            self.site = Site(self.world.root).start()
            self.service = app_driver.FakeService(self.world)
        except harness.NotReady as e:
            self.close()
            raise unittest.SkipTest(str(e))
        self.child = None
        self.window = None
        self.first_screen = None

    def close(self):
        if getattr(self, "site", None):
            self.site.stop()
        self.world.close()

    def start(self, name="talvenor", painted=True, env=None):
        env = dict(app_driver.program_env(self.world, self.site, self.service), **(env or {}))
        self.child, self.window = harness.launch(self.world, self.test, name, env=env)
        if painted:
            self.test.assertTrue(harness.wait_painted(self.world, self.window), "the main window never painted")
            # Past the sign-in check: the sign-in screen or the signed-in layout, whichever the stored token gives.
            self.first_screen = harness.wait_until(self.first_screen_now, 30)
            self.test.assertTrue(self.first_screen, "the main window shows neither the sign-in screen nor the main layout")
        return self.child

    def first_screen_now(self):
        with app_driver.Pixels(self.world, self.window) as pixels:
            return app_driver.screen_shown(pixels)

    def stop(self):
        self.child.signal(signal.SIGTERM)
        code = self.child.wait(15)
        self.test.assertIsNotNone(code, "the program did not end on SIGTERM")
        self.child.stop()

    def size(self):
        return self.world.geometry(self.window)[2:]

    def select(self, index, user=None):
        beacon = app_driver.select_and_wait_load(self.world, self.window, self.site, index, page_user=user)
        self.test.assertTrue(beacon, "account %d opened no page (wanted user %r)" % (index, user))
        return beacon

    def click_session(self, x, y):
        self.world.click(self.window, SESSION_X + x, SESSION_Y + y)

    def page_shown(self, timeout=10):
        """Waits until the fixture page's blue header shows at the session view's place: its load
        event can come while the view is still being laid out."""
        display = xlib.Display(self.world.display)
        try:
            x, y = self.world.geometry(self.window)[:2]
            root = xlib.root_window(display)
            return harness.wait_until(lambda: xlib.read_pixels(display, root, x + SESSION_X + 8, y + SESSION_Y + 8, 1, 1)
                                      == [[FIXTURE_HEADER]], timeout, 0.05)
        finally:
            display.close()

    def focused(self, field, after):
        """Whether the fixture page reported the field taking the focus since beacon number after."""
        return any(b["query"].get("text") == field for b in self.site.beacons("focus")[after:])

    def focus_field(self, field, x, y, after, tries=3):
        """Clicks (x, y) in the session view until the page has reported that field focused since
        beacon number after: keys typed before that would go elsewhere."""
        for _ in range(tries):
            self.click_session(x, y)
            if harness.wait_until(lambda: self.focused(field, after), 5):
                return True
        return False

    def log_in_page(self, name):
        self.test.assertTrue(self.page_shown(), "the session page is not shown where the view belongs")
        before = len(self.site.beacons("load"))
        got = None
        focus = len(self.site.beacons("focus"))
        for _ in range(3):
            self.test.assertTrue(self.focus_field("as", 100, 79, focus), "the fixture page's login field took no focus")
            self.world.key("ctrl+a")
            self.world.type_text(name)
            self.world.key("Return")
            got = harness.wait_until(lambda: [b for b in self.site.beacons("load")[before:] if b["user"] == name], 10)
            if got:
                break
        self.test.assertTrue(got, "logging in to the fixture page as %s did not load it again" % name)

    def focus_composer(self, after):
        w, h = self.size()
        return self.focus_field("composer", 300, h - SESSION_Y - 38 - 30, after)

    def shot(self, name):
        self.world.screenshot(name)


class Accounts(unittest.TestCase):
    def test_sign_in_two_accounts_relay_and_direct_switch_and_logins_kept_across_restart(self):
        desk = Desk(self, "accounts")
        try:
            socks = peers.Microsocks(desk.world)
            desk.start()
            self.assertEqual(desk.first_screen, "sign-in")
            desk.shot("flow-accounts-1-sign-in-screen")
            desk.world.x("xdotool", "windowfocus", "--sync", desk.window)
            desk.world.type_text(app_driver.E2E_EMAIL)
            desk.world.key("Tab")
            desk.world.type_text(app_driver.E2E_PASSWORD)
            desk.world.key("Return")
            auth = os.path.join(desk.world.data_dir, "auth.json")
            self.assertTrue(harness.wait_until(lambda: os.path.exists(auth), 20), "signing in stored no token")
            logins = [r for r in desk.service.requests() if r["path"].endswith("/login")]
            self.assertEqual(json.loads(logins[-1]["body"])["email"], app_driver.E2E_EMAIL)
            self.assertNotIn(app_driver.E2E_PASSWORD, open(auth, encoding="utf-8").read())
            self.assertTrue(harness.wait_until(lambda: desk.first_screen_now() == "main", 15),
                            "the main layout did not follow the sign-in")
            desk.shot("flow-accounts-2-signed-in")
            desk.stop()

            app_driver.write_accounts(desk.world, [
                app_driver.account("direct-1", "Direct", desk.site.url("/chat/")),
                app_driver.account("relay-1", "Relay", desk.site.url("/chat/"), proxy=socks.proxy_config()),
            ])
            desk.start("talvenor-2")  # the stored token signs in by itself
            desk.select(0)
            desk.log_in_page("Alice")
            desk.shot("flow-accounts-3-direct-alice")

            # 127.0.0.2 is not on the bypass list: the page must come through the relay and microsocks.
            seen = []
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    seen.extend(socks.outgoing_to(desk.site.host))
                    time.sleep(0.05)

            sampler = threading.Thread(target=sample)
            sampler.start()
            try:
                beacon = desk.select(1)
            finally:
                stop.set()
                sampler.join()
            self.assertIsNone(beacon["user"], "the relay account saw the direct account's cookie")
            self.assertIn("%s:%d" % (desk.site.host, desk.site.port), seen,
                          "microsocks held no connection to the fixture site while the relay account loaded")
            desk.log_in_page("Bob")
            desk.shot("flow-accounts-4-relay-bob")
            desk.select(0, user="Alice")
            desk.stop()

            desk.start("talvenor-3")
            desk.select(1, user="Bob")
            desk.select(0, user="Alice")
            desk.shot("flow-accounts-5-after-restart")
            desk.stop()

            # Whatever the program and WebKit's processes made in the data folder is the user's alone.
            opened = []
            for root, dirs, files in os.walk(desk.world.data_dir):
                for name in dirs + files:
                    path = os.path.join(root, name)
                    mode = os.lstat(path).st_mode
                    if mode & 0o077:
                        opened.append("%s %o" % (path, mode & 0o777))
            self.assertTrue(os.path.exists(os.path.join(desk.world.data_dir, "sessions", "relay-1", "cookies.sqlite")))
            self.assertEqual(opened, [], "open to others")
        finally:
            desk.close()


class InPage(unittest.TestCase):
    def test_translation_quick_reply_and_profile_name(self):
        desk = Desk(self, "in-page")
        try:
            os.makedirs(desk.world.data_dir, mode=0o700, exist_ok=True)
            app_driver.write_token(desk.world, desk.service.login())
            app_driver.write_accounts(desk.world, [app_driver.account("chat-1", "Chat", desk.site.login_url("Carol"))])
            app_driver.write_json(os.path.join(desk.world.data_dir, "settings.json"),
                                  {"enabled": True, "sourceLang": "auto", "targetLang": "zh-CN"})
            desk.start()
            desk.select(0, user="Carol")

            def translated(text):
                return [r for r in desk.service.requests()
                        if r["path"].endswith("/translate") and text in r.get("body", "")]
            self.assertTrue(harness.wait_until(lambda: translated("Good morning, is my order ready?"), 15),
                            "the incoming bubble was never sent for translation")
            self.assertTrue(harness.wait_until(lambda: translated("tracking number"), 15),
                            "the bubble that arrived later was never sent for translation")
            self.assertFalse(translated("Yes, it ships today."), "an outgoing bubble was translated")
            time.sleep(1)
            desk.shot("flow-in-page-1-translated-bubbles")

            def composer_reads(text):
                return lambda: [b for b in desk.site.beacons("composer") if b["query"].get("text") == text]
            focus = len(desk.site.beacons("focus"))
            for _ in range(3):
                self.assertTrue(desk.focus_composer(focus), "the fixture page's box took no focus")
                desk.world.type_text("hello friend")
                if harness.wait_until(composer_reads("hello friend"), 10):
                    break
                desk.world.key("ctrl+a")
                desk.world.key("BackSpace")
            self.assertTrue(composer_reads("hello friend")(), "the typed text never reached the fixture's box")
            desk.world.key("alt+Return")
            got = harness.wait_until(composer_reads("[zh-CN] hello friend"), 20)
            self.assertTrue(got, "Alt+Enter did not replace the box text with its translation")
            self.assertFalse(desk.site.beacons("sent"), "Alt+Enter sent the message")
            desk.shot("flow-in-page-2-alt-enter")

            # The profile reader's name reaches the account list (and the rail) through the sync.
            accounts = os.path.join(desk.world.data_dir, "accounts.json")
            self.assertTrue(harness.wait_until(
                lambda: app_driver.read_json(accounts)[0].get("nickname") == "Carol", 15),
                "the profile name never reached accounts.json")

            # Quick replies: open the drawer, click the first phrase; it lands in the box unsent.
            got = app_driver.put_first_phrase(desk.world, desk.window, desk.site)
            self.assertTrue(got and got[-1]["query"].get("text"), "the quick reply did not reach the box")
            self.assertFalse(desk.site.beacons("sent"))
            desk.shot("flow-in-page-3-quick-reply")
            desk.stop()
        finally:
            desk.close()


class Window(unittest.TestCase):
    def test_close_to_tray_second_start_show_from_tray_and_quit_from_its_menu(self):
        desk = Desk(self, "window")
        try:
            # An XEmbed tray host, as on desktops without a StatusNotifier watcher.
            desk.world.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                        "--width", "120", "--height", "32", "--SetDockType", "false"])
            desk.start(painted=False)  # window and tray behaviour only; the page is the smoke flow's
            display = xlib.Display(desk.world.display)
            # Closing hides the window only while a tray shows the icon.
            # The icon is the program's other visible window (it carries the program's WM_CLASS).
            icon = harness.wait_until(lambda: [w for w in desk.world.x("xdotool", "search", "--onlyvisible", "--pid",
                                                                       str(desk.child.pid)).split()
                                               if w != desk.window and desk.world.window_visible(w)], 20)
            self.assertTrue(icon, "no tray icon embedded and shown in the tray host")
            xlib.request_close(display, int(desk.window))
            self.assertTrue(harness.wait_until(lambda: not desk.world.window_visible(desk.window), 10),
                            "closing the window did not hide it")
            self.assertTrue(desk.child.running(), "closing the window ended the program")
            second = desk.world.start_program("talvenor-second", env=app_driver.program_env(
                desk.world, desk.site, desk.service))
            self.assertEqual(second.wait(20), 0, "the second start did not hand over and end")
            self.assertTrue(harness.wait_until(lambda: desk.world.window_visible(desk.window), 10),
                            "the second start did not bring the first window back")
            self.assertEqual(desk.world.x("xdotool", "search", "--onlyvisible", "--name",
                                          "^" + harness.MAIN_TITLE + "$").split(), [desk.window])
            desk.shot("flow-window-1-shown-by-second-start")

            xlib.request_close(display, int(desk.window))
            self.assertTrue(harness.wait_until(lambda: not desk.world.window_visible(desk.window), 10))
            before = {w for w, *_ in xlib.shown_top_levels(display)}
            desk.world.click(icon[0], 16, 15)  # left click: the window comes back and the menu opens
            self.assertTrue(harness.wait_until(lambda: desk.world.window_visible(desk.window), 10),
                            "a left click on the tray icon did not show the window")
            # The keys go to the menu once it shows (a new top-level beside the main window).
            menu = harness.wait_until(lambda: [w for w, *_ in xlib.shown_top_levels(display)
                                               if w not in before and w != int(desk.window)], 10)
            self.assertTrue(menu, "a left click on the tray icon opened no menu")
            desk.shot("flow-window-2-tray-menu")
            desk.world.key("Down", "Down", "Return")  # the menu's second entry: "退出岚屿笺"
            self.assertEqual(desk.child.wait(15), 0, "quitting from the tray menu did not exit with 0")
            display.close()
        finally:
            desk.close()


if __name__ == "__main__":
    unittest.main()
