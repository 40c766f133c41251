"""The main window's own screens driven in the real program: the account editor with a proxy tested
against real tinyproxy, the tile menu with the native confirmation dialog, the settings dialog
pushing translation settings into an open session, and the quick-reply drawer.

Places to click come from the layout (rail 64 px, top bar 44 px, drawer 38 / 220 px) and, inside a
dialog, from the dialog card's edges found on screen plus the card's fixed inner layout; what
happened is read from the peers' records (tinyproxy's log, the fixture site's beacons), the
program's files and the screen.
"""
import os
import time
import unittest

import app_driver
import harness
import peers
import xlib
from test_flows import Desk

SHELL_800 = (0x16, 0x1A, 0x22)  # dialog cards, the rail and the drawer
SHELL_700 = (0x1D, 0x22, 0x2D)  # the tile menu
BRAND_400 = (0x34, 0xD3, 0x99)  # a successful inline check
BRAND_600 = (0x05, 0x96, 0x69)  # the rail's add button
RED_400 = (0xF8, 0x71, 0x71)  # a failed one
SLATE_400 = (0x94, 0xA3, 0xB8)  # the port field's spin chevrons
SLATE_100 = (0xF1, 0xF5, 0xF9)  # the top bar's account name

# The rail's bottom buttons, from the window's bottom edge (12 px padding, 40 px buttons with their captions).
ADD_FROM_BOTTOM = 107
SETTINGS_FROM_BOTTOM = 45
TILE_X, FIRST_TILE_Y = 32, 92
# The top bar's last button (clear cache), from the window's right edge.
CLEAR_FROM_RIGHT, BAR_Y = 26, 22


class Screen:
    """Pixel reads and clicks on the main window."""

    def __init__(self, desk):
        self.desk = desk
        self.display = xlib.Display(desk.world.display)
        self.origin = desk.world.geometry(desk.window)[:2]

    def close(self):
        self.display.close()

    def size(self):
        return self.desk.size()

    def click(self, x, y, button=1):
        self.desk.world.click(self.desk.window, x, y, button)

    def pixels(self, x, y, w, h):
        # From the root window: the main window's own image misses what WebKit painted in its
        # child windows (different depth), so it goes stale after the first paint.
        left, top = self.origin
        return xlib.read_pixels(self.display, xlib.root_window(self.display), left + x, top + y, w, h)

    def card(self, timeout=10, shows=None):
        """(left, top, right, bottom) of the dialog card shown over the darkened layout: the run of
        the card's colour down the window's middle column. With shows, only a card for which
        shows(card) holds (a card-relative look at what it should show by now)."""
        w, h = self.size()

        def find():
            if self.pixels(2, h // 2, 1, 1) == [[SHELL_800]]:
                return None  # the rail is not darkened: no dialog
            column = [row[0] for row in self.pixels(w // 2, 0, 1, h)]
            inside = [y for y, rgb in enumerate(column) if rgb == SHELL_800]
            if len(inside) < 100:
                return None
            top, bottom = inside[0], inside[-1]
            row = self.pixels(0, top + 40, w, 1)
            xs = [x for x, rgb in enumerate(row[0] if row else []) if rgb == SHELL_800]
            card = (xs[0], top, xs[-1], bottom) if xs else None
            return card if card and (shows is None or shows(card)) else None

        return harness.wait_until(find, timeout, 0.1)

    def lit(self, rgb, x, y):
        """Whether the 9x9 pixels around (x, y) hold the colour: a button's background beside its text."""
        return self.has_colour(rgb, x - 4, y - 4, 9, 9, tolerance=2)

    def popup(self, before, x, timeout=10):
        """A top-level window that was not there before and spans the window's column x (a select's
        menu, not a tooltip elsewhere), or None."""
        known = {w for w, *_ in before}
        x += self.origin[0]
        return harness.wait_until(lambda: next((w for w, wx, _, width, _ in xlib.shown_top_levels(self.display)
                                                if w not in known and wx <= x < wx + width), None), timeout, 0.05)

    def choose_next_option(self, x, y):
        """Opens the select at (x, y), moves to the option after the chosen one and picks it; keys go
        to the open menu only once it shows, and the flow goes on once it has closed."""
        before = xlib.shown_top_levels(self.display)
        self.click(x, y)
        menu = self.popup(before, x)
        if not menu:
            return False
        self.desk.world.key("Down", "Return")
        return bool(harness.wait_until(lambda: menu not in {w for w, *_ in xlib.shown_top_levels(self.display)},
                                       10, 0.05))

    def has_colour(self, rgb, x, y, w, h, tolerance=8):
        return any(all(abs(p[i] - rgb[i]) <= tolerance for i in range(3))
                   for row in self.pixels(x, y, w, h) for p in row)

    def flat(self, x, y, w, h):
        return len({p for row in self.pixels(x, y, w, h) for p in row}) == 1

    def brightness(self, x, y):
        rows = self.pixels(x, y, 1, 1)
        return sum(rows[0][0]) if rows else -1


def native_dialog(screen, timeout=10):
    """The message dialog the program shows over its main window: the one other shown top-level
    larger than the tray icon (there is no window manager to frame it)."""
    main = int(screen.desk.window)

    def find():
        return next((w for w, _, _, width, height in xlib.shown_top_levels(screen.display)
                     if w != main and width > 100 and height > 40), None)
    return harness.wait_until(find, timeout, 0.1)


def press_dialog_button(world, dialog, which):
    """Clicks "No" (left half) or "Yes" (right half) of the button row along a message dialog's bottom edge."""
    _, _, w, h = world.geometry(dialog)
    world.click(dialog, w // 4 if which == "no" else 3 * w // 4, h - 12)


class UiFlows(unittest.TestCase):
    def setUp(self):
        self.desk = Desk(self, "ui-" + self._testMethodName[5:20])
        self.screen = None

    def tearDown(self):
        if self.screen:
            self.screen.close()
        self.desk.close()

    def start(self, *args, **kwargs):
        self.desk.start(*args, **kwargs)
        self.screen = Screen(self.desk)

    def loads(self, after=0):
        return self.desk.site.beacons("load")[after:]

    def wait_load(self, after, user=None, timeout=20):
        got = harness.wait_until(lambda: [b for b in self.loads(after) if user is None or b["user"] == user], timeout)
        return got[-1] if got else None

    def open_tile_menu(self):
        """Right-clicks the first tile; its menu opens at the pointer, entries 32 px high from 35 px below it."""
        self.screen.click(TILE_X, FIRST_TILE_Y, button=3)
        self.assertTrue(harness.wait_until(lambda: self.screen.lit(SHELL_700, TILE_X + 140, FIRST_TILE_Y + 51), 10),
                        "the tile's menu did not open")

    def test_new_user_adds_an_account_in_the_editor_through_tinyproxy_then_settings_and_drawer(self):
        desk, world = self.desk, self.desk.world
        proxy = peers.Tinyproxy(world)
        self.start()
        app_driver.sign_in_through_screen(world, desk.window)
        self.assertTrue(harness.wait_until(lambda: os.path.exists(os.path.join(world.data_dir, "auth.json")), 20),
                        "signing in through the screen stored no token")
        screen = self.screen
        w, h = screen.size()
        self.assertTrue(harness.wait_until(lambda: screen.has_colour(BRAND_600, 22, h - ADD_FROM_BOTTOM - 10, 20, 20,
                                                                     tolerance=2), 15),
                        "the main layout did not follow the sign-in")
        self.assertTrue(screen.flat(12, FIRST_TILE_Y - 20, 40, 40), "the rail of a new user is not empty")

        # The editor: the custom-address tab, the proxy switched on as HTTP to tinyproxy, tested inline.
        # Card-relative places: the region tabs 180 px below the card's top, overseas at 57 px and
        # custom at 223 px from its left; the proxy switch at (746, 376), bright green when on.
        screen.click(TILE_X, h - ADD_FROM_BOTTOM)
        self.assertTrue(screen.card(shows=lambda c: screen.lit(BRAND_600, c[0] + 30, c[1] + 180)),
                        "the add button opened no editor on its overseas tab")
        card = screen.card()
        screen.click(card[0] + 223, card[1] + 180)  # "自定义网址"
        card = screen.card(shows=lambda c: screen.lit(BRAND_600, c[0] + 196, c[1] + 180))
        self.assertTrue(card, "the custom-address tab did not open")
        screen.click(card[0] + 746, card[1] + 376)  # "打开代理"
        card = screen.card(shows=lambda c: screen.lit(BRAND_600, c[0] + 712, c[1] + 376))
        self.assertTrue(card, "switching the proxy on showed no proxy form")
        left, top, _, bottom = card
        # The port field (96 px wide, its right edge 786 px from the card's left, its middle 424 px below
        # the top): its spin box's place holds our slate chevrons and nothing of a light theme.
        # The switch can light up a frame before the form below it is painted, so wait for the chevrons.
        spin = (left + 758, top + 412, 26, 24)
        self.assertTrue(harness.wait_until(lambda: screen.has_colour(SLATE_400, *spin, tolerance=40), 10),
                        "the port field shows no spin box")
        self.assertFalse(screen.has_colour((255, 255, 255), *spin, tolerance=40),
                         "the port field's spin box is drawn in a light theme")
        # Keys reach the page through the input method, behind later clicks, so after one click into
        # the host field only keys move on: back to the proxy type (Socks5 -> HTTP, which resets the
        # port to 8080), the host, the port, past the two empty credential fields to the test button.
        screen.click(left + 400, top + 423)
        world.key("shift+Tab", "Down", "Tab", "ctrl+a")
        world.type_text("127.0.0.1")
        world.key("Tab", "ctrl+a")
        world.type_text(str(proxy.port))
        world.key("Tab", "Tab", "Tab", "space")  # "先测一下能不能连"
        service_at = "CONNECT 127.0.0.1:%d " % desk.service.https_port
        tested = harness.wait_until(lambda: any(r.startswith(service_at) for r in proxy.requests()), 15)
        if not tested:
            world.screenshot("ui-editor-failed-proxy-test")
        self.assertTrue(tested, "the proxy test did not go through tinyproxy: %s" % proxy.requests())
        result_area = (left + 230, top + 505, 400, 22)
        self.assertTrue(harness.wait_until(lambda: screen.has_colour(BRAND_400, *result_area), 10),
                        "no success shown beside the proxy test")
        self.assertFalse(screen.has_colour(RED_400, *result_area), "a failure shown beside the proxy test")
        world.screenshot("ui-editor-1-proxy-tested")

        # From the host field again: past the port, the credentials, the test button and the
        # advanced switch to the address field (the card scrolls to it), then past "取消" to save.
        loads = len(self.loads())
        screen.click(left + 400, top + 423)
        world.key(*["Tab"] * 6, "ctrl+a")
        world.type_text(desk.site.url("/chat/"))
        world.key("Tab", "Tab", "Return")  # "保存并打开"
        beacon = self.wait_load(loads)
        self.assertTrue(beacon, "saving the account opened no session page")
        self.assertTrue(proxy.connects_to(desk.site.host), "the session page did not come through tinyproxy")
        saved = app_driver.read_json(os.path.join(world.data_dir, "accounts.json"))
        self.assertEqual(len(saved), 1)
        self.assertEqual(saved[0]["url"], desk.site.url("/chat/"))
        self.assertEqual({k: saved[0]["proxy"][k] for k in ("enabled", "serverType", "host", "port")},
                         {"enabled": True, "serverType": "http", "host": "127.0.0.1", "port": proxy.port})
        self.assertTrue(harness.wait_until(lambda: not screen.flat(12, FIRST_TILE_Y - 20, 40, 40), 10),
                        "the new account has no tile in the rail")
        world.screenshot("ui-editor-2-saved-and-open")

        # Settings: translation on, another target language, "保存并同步" reaches the open page. The
        # page itself cannot see them (they live in the program's own script world): its box shows it.
        settings_path = os.path.join(world.data_dir, "settings.json")

        def stored_settings():
            try:
                return app_driver.read_json(settings_path)
            except (OSError, ValueError):
                return None
        screen.click(TILE_X, h - SETTINGS_FROM_BOTTOM)
        # The save toast sits over the card's footer for a moment, which cuts the card short as its
        # middle column is read: wait until "保存并同步" is where the whole card puts it.
        card = screen.card(shows=lambda c: screen.lit(BRAND_600, c[0] + 413, c[3] - 33))
        self.assertTrue(card, "the settings button opened no dialog")
        left, top, _, bottom = card
        screen.click(left + 439, top + 92)  # "启用翻译"
        # Ticked, the box is filled with the brand green, a shade lighter or darker under the pointer.
        ticked = harness.wait_until(lambda: any(g - max(r, b) > 40 for row in screen.pixels(left + 429, top + 82, 20, 20)
                                                for r, g, b in row), 10)
        if not ticked:
            world.screenshot("ui-settings-failed-tick")
        self.assertTrue(ticked, "the translation check box did not tick")
        self.assertTrue(screen.choose_next_option(left + 357, top + 164), "the target language select did not open")
        world.screenshot("ui-settings-1-changed")
        screen.click(left + 413, bottom - 33)  # "保存并同步"
        stored = harness.wait_until(lambda: (lambda s: s if s and s.get("enabled") else None)(stored_settings()), 10)
        self.assertTrue(stored, "the enabled translation settings were never saved: %s" % stored_settings())
        target = stored["targetLang"]
        self.assertNotEqual(target, "zh-CN", "the target language did not change")
        world.screenshot("ui-settings-2-saved")

        # The drawer: it opens over the view's bottom strip, and its first phrase lands in the page's box.
        probe = (400, h - 150)  # inside the open drawer; the page background above its box while closed
        # The view comes back from under the closed dialog a moment after it closes.
        self.assertTrue(harness.wait_until(lambda: screen.brightness(*probe) > 600, 10),
                        "the session page does not reach the closed drawer")

        # Alt+Enter in the page's box translates to the pushed target language.
        def composer_reads(text):
            return lambda: [b for b in desk.site.beacons("composer") if b["query"].get("text", "") == text]
        focus = len(desk.site.beacons("focus"))
        self.assertTrue(desk.focus_composer(focus), "the fixture page's box took no focus")
        world.type_text("hello friend")
        self.assertTrue(harness.wait_until(composer_reads("hello friend"), 10), "the typed text never reached the box")
        world.key("alt+Return")
        self.assertTrue(harness.wait_until(composer_reads("[%s] hello friend" % target), 20),
                        "the open page did not translate to the pushed target language")
        world.key("ctrl+a", "BackSpace")
        self.assertTrue(harness.wait_until(composer_reads(""), 10), "the box was not emptied")
        got = app_driver.put_first_phrase(world, desk.window, desk.site)
        if not got:
            world.screenshot("ui-drawer-failed")
        self.assertTrue(got, "the phrase did not reach the page's box")
        self.assertEqual(got[-1]["query"].get("text"), "Hello! Nice to meet you.")
        world.screenshot("ui-drawer-1-phrase-sent")
        desk.stop()

    def test_tile_menu_reload_clear_cache_and_delete_with_the_native_confirmation(self):
        desk, world = self.desk, self.desk.world
        os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
        app_driver.write_token(world, desk.service.login())
        accounts_path = os.path.join(world.data_dir, "accounts.json")
        # An enabled proxy without a host: the top bar shows its pill, the session goes direct.
        pill_only = {"enabled": True, "serverType": "socks5", "host": "", "port": 1080, "username": None, "password": None}
        app_driver.write_accounts(world, [app_driver.account("menu-1", "Menu", desk.site.url("/chat/"), proxy=pill_only)])
        self.start()
        screen = self.screen
        w, h = screen.size()
        desk.select(0)
        desk.log_in_page("Dora")

        # Reload from the tile's menu: the same page loads again, still signed in.
        loads = len(self.loads())
        self.open_tile_menu()
        world.screenshot("ui-menu-1-open")
        screen.click(TILE_X + 75, FIRST_TILE_Y + 115)  # "刷新页面"
        self.assertTrue(self.wait_load(loads, user="Dora"), "reloading from the menu loaded no page")

        # At the window's smallest size, with the proxy pill: the name's first characters show and the
        # top bar's last button is in its place. Its clear-cache asks nothing; the page comes back signed out.
        world.x("xdotool", "windowsize", desk.window, "720", "480")
        self.assertTrue(harness.wait_until(lambda: screen.size() == (720, 480), 10), "the window kept %r" % (screen.size(),))
        w, h = screen.size()
        self.assertTrue(harness.wait_until(lambda: screen.has_colour(SLATE_100, 64 + 12 + 24, 8, 24, 14, tolerance=40), 10),
                        "no account name in the top bar at 720 px")
        # The proxy pill's status, green or red, inside the bar's right end beside the two buttons.
        self.assertTrue(harness.wait_until(lambda: any(screen.has_colour(c, w - 200, 12, 130, 20, tolerance=24)
                                                       for c in (BRAND_400, RED_400)), 10),
                        "the proxy pill is not inside the top bar at 720 px")
        world.screenshot("ui-menu-2-top-bar-at-720")
        loads = len(self.loads())
        screen.click(w - CLEAR_FROM_RIGHT, BAR_Y)
        back = harness.wait_until(lambda: [b for b in self.loads(loads) if b["user"] is None], 20)
        self.assertTrue(back, "clearing the cache did not bring the page back signed out: %s" % self.loads(loads))
        world.screenshot("ui-menu-3-cache-cleared")

        # Delete asks through the program's own dialog: "No" keeps the account, "Yes" removes it.
        for answer in ("no", "yes"):
            self.open_tile_menu()
            screen.click(TILE_X + 75, FIRST_TILE_Y + 188)  # "删除账号"
            dialog = native_dialog(screen)
            self.assertTrue(dialog, "deleting asked no native confirmation")
            # The menu was closed and painted away before the question: none of it is left beside the dialog.
            dx, dy, dw, dh = world.geometry(str(dialog))
            ox, oy = screen.origin
            menu_probe = (TILE_X + 140, FIRST_TILE_Y + 51)
            if not (dx <= ox + menu_probe[0] < dx + dw and dy <= oy + menu_probe[1] < dy + dh):
                self.assertFalse(screen.lit(SHELL_700, *menu_probe), "the menu still shows behind the question")
            world.screenshot("ui-menu-4-confirm-%s" % answer)
            press_dialog_button(world, str(dialog), answer)
            self.assertTrue(harness.wait_until(lambda: not world.window_visible(str(dialog)), 5),
                            "the confirmation did not close on %r" % answer)
            if answer == "no":
                time.sleep(1.0)
                self.assertEqual([a["id"] for a in app_driver.read_json(accounts_path)], ["menu-1"])
                self.assertFalse(screen.flat(12, FIRST_TILE_Y - 20, 40, 40), "declining removed the tile")
        self.assertTrue(harness.wait_until(lambda: app_driver.read_json(accounts_path) == [], 10),
                        "confirming did not remove the account from accounts.json")
        self.assertTrue(harness.wait_until(lambda: screen.flat(12, FIRST_TILE_Y - 20, 40, 40), 5),
                        "the deleted account's tile stayed in the rail")
        world.screenshot("ui-menu-5-deleted")
        desk.stop()


if __name__ == "__main__":
    unittest.main()
