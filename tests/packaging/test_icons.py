#!/usr/bin/env python3
"""One mark everywhere: every picture of the program that the tree carries, and the icon its window
hands the window manager, is icons/logo.svg drawn at that picture's size (24 pixels and less with
icons/small.css), compared pixel by pixel."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get("TALV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICONS = os.path.join(ROOT, "icons")
SMALL = 24
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

# Every size a taskbar or switcher may ask for; GTK hands none of 512 px or more to the window manager.
WINDOW_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def size_of(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = (int(n) for n in out.split())
    return w, h


def net_wm_icons(world, window):
    """The pictures of a window's _NET_WM_ICON as {size: (width, height, ARGB cardinals)}."""
    # -len: xprop stops at a few dozen KiB by default, short of the 256 px picture.
    text = world.x("xprop", "-len", "4000000", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON",
                   timeout=30)
    if "=" not in text:
        return {}
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    icons, i = {}, 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        icons[w] = (w, h, values[i + 2:i + 2 + w * h])
        i += 2 + w * h
    return icons


def argb_to_png(w, h, argb, path):
    raw = bytearray()
    for v in argb:
        raw += bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255))
    with open(path + ".rgba", "wb") as f:
        f.write(raw)
    subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgba:" + path + ".rgba", path], check=True)


class OneMark(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="talv-icons-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def drawn(self, size, small):
        out = os.path.join(self.tmp, "drawn-%d-%s.png" % (size, small))
        style = ["-s", os.path.join(ICONS, "small.css")] if small else []
        subprocess.run(["rsvg-convert", *style, "-w", str(size), "-h", str(size), os.path.join(ICONS, "logo.svg"),
                        "-o", out], check=True)
        return out

    def assert_is_the_mark(self, png, small=None):
        w, h = size_of(png)
        self.assertEqual(w, h, png)
        drawn = self.drawn(w, w <= SMALL if small is None else small)
        diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "4%", png, drawn, "null:"],
                              capture_output=True, text=True)
        self.assertEqual(diff.returncode, 0, "%s differs from logo.svg at %d px in %s pixels"
                         % (png, w, diff.stderr.strip()))

    def frames(self, ico):
        folder = tempfile.mkdtemp(dir=self.tmp)
        subprocess.run(["icotool", "-x", "-o", folder, ico], check=True)
        found = sorted(glob.glob(os.path.join(folder, "*.png")))
        self.assertTrue(found, ico)
        return found

    def test_window_and_tray_pictures(self):
        self.assert_is_the_mark(os.path.join(ICONS, "logo.png"))
        # The tray is drawn for the notification area's few pixels, whatever size the file has.
        self.assert_is_the_mark(os.path.join(ICONS, "tray.png"), small=True)

    def test_every_frame_of_the_ui_logo(self):
        # The built UI's own copy too, when the UI has been built.
        icos = [os.path.join(ICONS, "logo.ico"), os.path.join(ROOT, "cmake", "placeholder-ui", "logo.ico")]
        icos += glob.glob(os.path.join(ROOT, "web", "dist", "logo.ico"))
        for ico in icos:
            for frame in self.frames(ico):
                with self.subTest(frame=os.path.relpath(frame, self.tmp), ico=os.path.relpath(ico, ROOT)):
                    self.assert_is_the_mark(frame)

    def test_every_size_the_build_installs(self):
        build = os.environ.get("TALV_BUILD_DIR")
        if not build:
            self.skipTest("TALV_BUILD_DIR is not set")
        pngs = glob.glob(os.path.join(build, "packaging", "icons", "*", "*.png"))
        self.assertTrue(pngs, "no hicolor icons in %s" % build)
        for png in pngs:
            with self.subTest(png=os.path.relpath(png, build)):
                self.assert_is_the_mark(png)

    def test_the_window_hands_the_window_manager_the_mark_at_every_size(self):
        program = os.path.join(os.environ.get("TALV_BUILD_DIR") or os.path.join(ROOT, "build", "test"), "talvenor")
        if not os.access(program, os.X_OK):
            self.skipTest("no program built at " + program)
        with harness.World("window-icon") as world:
            child = world.spawn("talvenor", [program])
            window = harness.wait_until(lambda: world.find_window() or (None if child.running() else "gone"), 60, 0.2)
            self.assertNotIn(window, (None, "gone"), "no main window:\n" + child.log_text()[-3000:])
            icons = harness.wait_until(lambda: net_wm_icons(world, window), 10, 0.2)
            self.assertEqual(sorted(icons), list(WINDOW_ICON_SIZES), "sizes in the window's _NET_WM_ICON")
            for size, (w, h, argb) in sorted(icons.items()):
                with self.subTest(size=size):
                    self.assertEqual((w, h, len(argb)), (size, size, size * size))
                    png = os.path.join(self.tmp, "window-%d.png" % size)
                    argb_to_png(w, h, argb, png)
                    self.assert_is_the_mark(png)

    def test_no_other_picture_stands_in_for_it(self):
        others = [p for p in glob.glob(os.path.join(ROOT, "web", "public", "*")) + glob.glob(os.path.join(ICONS, "*.svg"))
                  if os.path.basename(p) != "logo.svg"]
        self.assertEqual(others, [])


if __name__ == "__main__":
    harness.isolate_network()
    unittest.main()
