#!/usr/bin/env python3
"""A built tree rebuilds the UI when, and only when, something the UI build reads has changed: the
command that runs `npm run build` and packs its output names every such file as an input (sources,
platform icons, the lock file and configuration, the installed packages, the pictures packed beside
it), and a build of an unchanged tree does not run it. The type check is no part of that build (the UI's
tests run it), so the files only it reads are no inputs.

Environment: TALV_BUILD_DIR (a configured and built Ninja tree), TALV_SOURCE_DIR.
"""
import glob
import os
import shutil
import subprocess
import unittest

ROOT = os.environ.get("TALV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.path.abspath(os.environ.get("TALV_BUILD_DIR") or os.path.join(ROOT, "build", "test"))
STAMP = "generated/embedded_assets.stamp"
UI_COMMAND = "Building and packing the UI's files"


def ninja(*args):
    out = subprocess.run(["ninja", "-C", BUILD_DIR, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=600)
    return out.returncode, out.stdout.decode("utf-8", "replace")


def inputs_of(target):
    """The files ninja's edge for target reads, as absolute paths."""
    code, text = ninja("-t", "query", target)
    if code != 0:
        raise AssertionError("ninja knows no %s:\n%s" % (target, text))
    found, section = set(), None
    for line in text.splitlines()[1:]:
        if line.startswith("  ") and not line.startswith("    "):
            section = line.strip()
        elif section and section.startswith("input") and not line.strip().startswith("||"):
            path = line.strip()
            found.add(os.path.normpath(path if os.path.isabs(path) else os.path.join(BUILD_DIR, path)))
    return found


class UiRebuilds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("ninja") or not os.path.exists(os.path.join(BUILD_DIR, "build.ninja")):
            raise unittest.SkipTest("no Ninja tree at " + BUILD_DIR)

    def test_the_ui_command_reads_every_file_the_ui_build_reads(self):
        inputs = inputs_of(STAMP)
        web = os.path.join(ROOT, "web")
        one_source = sorted(glob.glob(os.path.join(web, "src", "**", "*.tsx"), recursive=True))[:1]
        one_check = sorted(glob.glob(os.path.join(web, "e2e", "*.ts")))[:1]
        one_platform = sorted(glob.glob(os.path.join(web, "platforms", "*")))[:1]
        cases = [
            ("a UI source", one_source),
            ("a platform icon", one_platform),
            ("the lock file", [os.path.join(web, "package-lock.json")]),
            ("the package list", [os.path.join(web, "package.json")]),
            ("the bundler's configuration", [os.path.join(web, "vite.config.ts")]),
            ("the TypeScript configuration the bundler reads", [os.path.join(web, "tsconfig.json")]),
            ("the page", [os.path.join(web, "index.html")]),
            ("the installed packages", [os.path.join(web, "node_modules", ".package-lock.json")]),
            ("the mark the UI serves", [os.path.join(ROOT, "icons", "logo.ico")]),
            ("the tray's picture", [os.path.join(ROOT, "icons", "tray.png")]),
            ("the placeholder page", [os.path.join(ROOT, "cmake", "placeholder-ui", "index.html")]),
        ]
        for name, paths in cases:
            with self.subTest(name):
                existing = [p for p in paths if os.path.exists(p)]
                if not existing:
                    continue  # a tree without web/ or without installed packages
                for path in existing:
                    self.assertIn(os.path.normpath(path), inputs, "%s is not an input of the UI build" % path)
        for path in one_check:
            self.assertNotIn(os.path.normpath(path), inputs, "%s is read by the type check only" % path)
        # Every source under web/src, not only the one above.
        sources = {os.path.normpath(p) for p in glob.glob(os.path.join(web, "src", "**", "*"), recursive=True)
                   if os.path.isfile(p)}
        self.assertEqual(sources - inputs, set(), "UI sources the build does not watch")

    def test_the_window_icons_packed_into_the_program_follow_the_drawing(self):
        pictures = [p for p in inputs_of(STAMP) if os.path.basename(p) == "com.talvenor.app.png"]
        self.assertTrue(pictures, "no window icon is packed into the program")
        for png in pictures:
            with self.subTest(png=os.path.relpath(png, BUILD_DIR)):
                self.assertIn(os.path.join(ROOT, "icons", "logo.svg"), inputs_of(os.path.relpath(png, BUILD_DIR)))

    def test_an_unchanged_tree_does_not_build_the_ui_again(self):
        code, text = ninja("talv_web_assets")
        self.assertEqual(code, 0, text)
        code, text = ninja("talv_web_assets")
        self.assertEqual(code, 0, text)
        self.assertNotIn(UI_COMMAND, text)
        self.assertNotIn("Packing the UI's files", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
