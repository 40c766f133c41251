"""The ground the flows stand on: a private desktop, the fixture site trusted by WebKit, clean-up."""
import os
import unittest

import harness
from fixture_site import Site


class PrivateDesktop(unittest.TestCase):
    def test_fixture_chat_page_renders_in_webkit_keeps_its_cookie_and_nothing_outlives_the_world(self):
        floor = harness.floor_program_path()
        if not os.access(floor, os.X_OK):
            self.skipTest("the bare WebKitGTK window (bench_startup_floor) is not built: " + floor)
        with harness.World("fixtures") as world, Site(world.root) as site:
            world.extra_env.update({"TALV_TEST_TLS_CERT": site.cert_pem, "TALV_TEST_TLS_HOST": site.host})
            profile = os.path.join(world.root, "profile")
            child = world.spawn("floor", [floor, site.login_url("Ada Fixture"), "fixture window", profile])
            window = world.wait_window("fixture window", 30)
            self.assertTrue(window, "no window: " + child.log_text())
            self.assertTrue(harness.wait_until(lambda: site.beacons("load"), 30), "the page never loaded")
            self.assertEqual(site.beacons("load")[0]["user"], "Ada Fixture")
            self.assertTrue(harness.wait_painted(world, window))
            world.screenshot("fixture-chat-page")
            tree = harness.process_tree(child.pid)
            self.assertGreaterEqual(len(tree), 2, "WebKit's helper processes should be children of the window")
            self.assertGreater(harness.tree_pss_kib(child.pid), 10 * 1024)
            child.stop()

            # The cookie jar of the profile folder survives the restart.
            site.records.clear()
            child = world.spawn("floor-again", [floor, site.url("/chat/"), "fixture window", profile])
            self.assertTrue(harness.wait_until(lambda: site.beacons("load"), 30), "the page never loaded again")
            self.assertEqual(site.beacons("load")[0]["user"], "Ada Fixture")
            display_pid = world.children[0].pid
        for pid in tree + [display_pid]:
            self.assertFalse(os.path.exists("/proc/%d/stat" % pid) and _alive(pid), "pid %d outlived its world" % pid)


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
