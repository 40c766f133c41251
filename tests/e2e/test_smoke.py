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
            time.sleep(1.0)  # web fonts and the first layout settle
            self.assertIsNotNone(world.screenshot("smoke-first-start"))

            child.signal(signal.SIGTERM)
            self.assertIsNotNone(child.wait(15), "SIGTERM did not end the program")

if __name__ == "__main__":
    unittest.main()
