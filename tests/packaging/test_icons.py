#!/usr/bin/env python3
"""One mark everywhere: every picture of the program that the tree carries is icons/logo.svg drawn at
that picture's size (24 pixels and less with icons/small.css), compared pixel by pixel."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("TALV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICONS = os.path.join(ROOT, "icons")
SMALL = 24


def size_of(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = (int(n) for n in out.split())
    return w, h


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

    def test_no_other_picture_stands_in_for_it(self):
        others = [p for p in glob.glob(os.path.join(ROOT, "web", "public", "*")) + glob.glob(os.path.join(ICONS, "*.svg"))
                  if os.path.basename(p) != "logo.svg"]
        self.assertEqual(others, [])


if __name__ == "__main__":
    unittest.main()
