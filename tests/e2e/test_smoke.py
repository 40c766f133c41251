"""First start of the real program on a fresh desktop: the window, the data folder, a clean stop."""
import os
import signal
import stat
import time
import unittest

import harness


class FirstStart(unittest.TestCase):
    def test_fresh_start_shows_the_painted_main_window_and_creates_the_data_folder(self):
        with harness.World("smoke") as world:
            child, window = harness.launch(world, self)
            self.assertEqual(world.x("xdotool", "getwindowname", window).strip(), harness.MAIN_TITLE)
            hints = world.x("xprop", "-id", window, "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 720 by 480", hints)

            sessions = os.path.join(world.data_dir, "sessions")
            self.assertTrue(harness.wait_until(lambda: os.path.isdir(sessions), 10), "no sessions folder")
            self.assertEqual(stat.S_IMODE(os.stat(world.data_dir).st_mode), 0o700)
            # Start-up reads settings.json but never writes it.
            self.assertFalse(os.path.exists(os.path.join(world.data_dir, "settings.json")))

            self.assertTrue(harness.wait_painted(world, window), "the main window's page never painted")
            # Signed out: the 380-px sign-in card in the window's middle, its inner edge in the card colour.
            _, _, w, h = world.geometry(window)
            self.assertTrue(harness.wait_until(lambda: _card_colour_at(world, window, w // 2 - 176, h // 2), 10),
                            "no sign-in card in the middle of the window")
            time.sleep(1.0)  # web fonts and the first layout settle
            world.screenshot("smoke-first-start")  # for people to look at

            child.signal(signal.SIGTERM)
            self.assertIsNotNone(child.wait(15), "SIGTERM did not end the program")

SHELL_800 = (0x16, 0x1A, 0x22)


def _card_colour_at(world, window, x, y):
    rgb = world.pixels(window, x, y, 1, 1)
    return len(rgb) >= 3 and all(abs(rgb[i] - SHELL_800[i]) <= 2 for i in range(3))


if __name__ == "__main__":
    unittest.main()
