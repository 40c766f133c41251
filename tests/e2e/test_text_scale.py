"""Enlarged text: with GDK_DPI_SCALE (what GNOME's Large Text, text-scaling-factor and Xft.dpi
amount to for GTK) the main page still draws its strips at their own sizes, and the session view
lies exactly in the place they leave: 2 px right of the rail's border, 2 px below the top bar's
border, down to the drawer's top border. Read from the screen, not from the program.
"""
import os
import unittest

import app_driver
import harness
from test_flows import Desk
from test_ui_flows import Screen

SHELL_900 = (0x0F, 0x11, 0x15)  # the main area behind the session view
SHELL_600 = (0x26, 0x2C, 0x3A)  # the strips' borders
PAGE_BACKGROUND = (0xEE, 0xF2, 0xF5)  # the fixture chat page's body
PAGE_HEADER = (0x25, 0x63, 0xEB)
PAGE_FOOTER = (0xFF, 0xFF, 0xFF)

RAIL_BORDER_X = 63  # the rail: 64 px with its right border
BAR_BORDER_Y = 43  # the top bar: 44 px with its bottom border
DRAWER_CLOSED = 38  # the drawer, its top border included
VIEW_X, VIEW_Y = 66, 46


class TextScale(unittest.TestCase):
    def check_scale(self, scale):
        desk = Desk(self, "scale-" + scale.replace(".", "-"))
        screen = None
        try:
            world = desk.world
            os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
            app_driver.write_token(world, desk.service.login())
            app_driver.write_accounts(world, [app_driver.account("scale-1", "Scale", desk.site.url("/chat/"))])
            desk.start(env={"GDK_DPI_SCALE": scale})
            screen = Screen(desk)
            w, h = screen.size()
            desk.select(0)
            self.assertTrue(desk.page_shown(), "the session page is not shown where the view belongs")
            world.screenshot("text-scale-" + scale)

            def column(x, y0, y1):
                return [row[0] for row in screen.pixels(x, y0, 1, y1 - y0)]

            def row(y, x0, x1):
                return screen.pixels(x0, y, x1 - x0, 1)[0]

            def expect(read, want, message):
                # The view is placed once the page's layout is known, a frame or so after it shows.
                harness.wait_until(lambda: read() == want, 10)
                self.assertEqual(read(), want, message)

            # Left: the rail's border, the 2 px of main area, then the page from column 66 on.
            mid = VIEW_Y + (h - VIEW_Y - DRAWER_CLOSED) // 2
            expect(lambda: row(mid, RAIL_BORDER_X, VIEW_X + 2),
                   [SHELL_600, SHELL_900, SHELL_900, PAGE_BACKGROUND, PAGE_BACKGROUND],
                   "at GDK_DPI_SCALE=%s the view does not begin 2 px right of the rail's border" % scale)
            # Top: the bar's border, 2 px of main area, then the page's header from row 46 on.
            x = VIEW_X + 300
            expect(lambda: column(x, BAR_BORDER_Y, VIEW_Y + 2),
                   [SHELL_600, SHELL_900, SHELL_900, PAGE_HEADER, PAGE_HEADER],
                   "at GDK_DPI_SCALE=%s the view does not begin 2 px below the top bar's border" % scale)
            # Bottom: the page's footer down to the drawer's top border, which the view leaves uncovered.
            drawer_top = h - DRAWER_CLOSED
            expect(lambda: column(x, drawer_top - 2, drawer_top + 1), [PAGE_FOOTER, PAGE_FOOTER, SHELL_600],
                   "at GDK_DPI_SCALE=%s the view does not end at the drawer's top border" % scale)
            # Right: the view reaches the window's edge.
            expect(lambda: row(mid, w - 2, w), [PAGE_BACKGROUND, PAGE_BACKGROUND],
                   "at GDK_DPI_SCALE=%s the view does not reach the window's right edge" % scale)
        finally:
            if screen:
                screen.close()
            desk.close()

    def test_the_view_fills_the_place_the_strips_leave_at_125_percent(self):
        self.check_scale("1.25")

    def test_the_view_fills_the_place_the_strips_leave_at_150_percent(self):
        self.check_scale("1.5")


if __name__ == "__main__":
    unittest.main()
