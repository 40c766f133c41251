#!/usr/bin/env python3
"""Every label of the settings dialog's language menus drawn with a real glyph for each of its
characters, in a real WebKitGTK view under a private Xvfb, with the UI's own font stack and no font
but those of the fonts the Debian package depends on (a fontconfig of their files alone), as on a
machine that has the package and nothing else.

A character that no font has is drawn as the primary font's missing-glyph box, the same picture as
for a code point that no font can have (unassigned ones); a label character drawn the same, or not
drawn at all, is missing.

Environment: TALV_SOURCE_DIR (the source tree; default: two folders up).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("TALV_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
# The Debian Python: the one with the GObject bindings to WebKitGTK.
SYSTEM_PYTHON = "/usr/bin/python3"
FONT_SUFFIXES = (".ttf", ".otf", ".ttc")
RENDER_LIMIT = 120  # seconds for the view to load and answer


def language_labels():
    """The labels of LANGUAGE_OPTIONS, the list both menus draw from."""
    with open(os.path.join(SOURCE_DIR, "web", "src", "texts", "app_texts.ts"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"export const LANGUAGE_OPTIONS\b.*?\];", text, re.S)
    if not block:
        raise AssertionError("LANGUAGE_OPTIONS not found in app_texts.ts")
    return re.findall(r"label:\s*'([^']*)'", block.group(0))


def font_stack():
    """The UI's sans font stack, as the page's stylesheet names it."""
    with open(os.path.join(SOURCE_DIR, "web", "src", "index.css"), encoding="utf-8") as f:
        found = re.search(r"--font-sans:\s*([^;]+);", f.read())
    if not found:
        raise AssertionError("--font-sans not found in index.css")
    return found.group(1).strip()


def package_font_dependencies():
    """The font packages among the Debian package's declared dependencies."""
    with open(os.path.join(SOURCE_DIR, "cmake", "install.cmake"), encoding="utf-8") as f:
        found = re.search(r'set\(CPACK_DEBIAN_PACKAGE_DEPENDS\s+"([^"]*)"\)', f.read())
    if not found:
        raise AssertionError("CPACK_DEBIAN_PACKAGE_DEPENDS not found in install.cmake")
    names = [re.split(r"[\s(|]", entry.strip())[0] for entry in found.group(1).split(",")]
    return [n for n in names if n.startswith("fonts-")]


def setup_packages():
    with open(os.path.join(SOURCE_DIR, "scripts", "debian-packages.txt"), encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.startswith("#")}


def installed_font_files(package):
    out = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError("%s is not installed (scripts/setup installs it): %s" % (package, out.stderr.strip()))
    return [p for p in out.stdout.splitlines() if p.endswith(FONT_SUFFIXES) and os.path.isfile(p)]


class PrivateXvfb:
    """An Xvfb that picks its own display number (-displayfd)."""

    def __init__(self, folder):
        number_file = os.path.join(folder, "display")
        fd = os.open(number_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(fd)
        self.display = None
        end = time.monotonic() + 20
        while time.monotonic() < end and self.proc.poll() is None:
            with open(number_file) as f:
                text = f.read()
            if text.endswith("\n"):
                self.display = ":" + text.strip()
                return
            time.sleep(0.05)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# Runs in the Debian Python, in the restricted fontconfig: loads a page and prints the answer of
# its check as one JSON line.
RENDERER = r"""
import json, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2

page, script = sys.argv[1], sys.argv[2]
window = Gtk.OffscreenWindow()
view = WebKit2.WebView()
window.add(view)
window.show_all()
answer = {}

def evaluated(view, result):
    try:
        answer["value"] = view.evaluate_javascript_finish(result).to_string()
    except GLib.Error as e:
        answer["error"] = e.message
    Gtk.main_quit()

def loaded(view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        view.evaluate_javascript(script, -1, None, None, None, evaluated)

view.connect("load-changed", loaded)
view.load_html(page, "about:blank")
Gtk.main()
print(json.dumps(answer))
"""

# For each label, the characters drawn like a code point no font has, or not drawn at all.
CHECK = r"""
(() => {
  const canvas = document.createElement('canvas');
  canvas.width = 120;
  canvas.height = 80;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (text) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = '48px ' + STACK;
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, 10, 40);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    let hash = 0;
    for (let i = 3; i < data.length; i += 4) {
      ink += data[i];
      hash = (Math.imul(hash, 31) + data[i] + i) | 0;
    }
    return { ink, picture: hash + ':' + ink };
  };
  const unassigned = ['\u0378', '\u0379', '\u05ff', '\u0e5c'].map((c) => draw(c).picture);
  const missing = {};
  for (const label of LABELS) {
    for (const ch of label) {
      if (/\s/.test(ch)) continue;
      const drawn = draw(ch);
      if (drawn.ink === 0 || unassigned.includes(drawn.picture)) (missing[label] = missing[label] || []).push(ch);
    }
  }
  return JSON.stringify({ missing });
})()
"""


class LanguageMenuFonts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="talv-fonts-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def restricted_fontconfig(self, packages):
        """A fontconfig whose only fonts are the files of these packages, with the system's rules."""
        fonts = os.path.join(self.tmp, "fonts")
        os.makedirs(fonts)
        for package in packages:
            for path in installed_font_files(package):
                os.symlink(path, os.path.join(fonts, package + "-" + os.path.basename(path)))
        conf = os.path.join(self.tmp, "fonts.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                    '  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n'
                    '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n'
                    % (fonts, os.path.join(self.tmp, "cache")))
        return conf

    def render(self, conf, labels, stack):
        x = PrivateXvfb(self.tmp)
        self.addCleanup(x.stop)
        self.assertIsNotNone(x.display, "no private Xvfb could be started")
        home = os.path.join(self.tmp, "home")
        os.makedirs(home, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": self.tmp,
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "DISPLAY": x.display,
            "GDK_BACKEND": "x11",
            "FONTCONFIG_FILE": conf,
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }
        os.chmod(self.tmp, 0o700)
        page = "<!doctype html><html lang=\"zh-CN\"><body style=\"font-family: %s\"></body></html>" % stack
        script = "const STACK = %s; const LABELS = %s;\n%s" % (json.dumps(stack), json.dumps(labels), CHECK)
        out = subprocess.run([SYSTEM_PYTHON, "-c", RENDERER, page, script], capture_output=True, text=True,
                             env=env, timeout=RENDER_LIMIT)
        self.assertEqual(out.returncode, 0, out.stderr[-3000:])
        lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
        self.assertTrue(lines, "the view gave no answer\n" + out.stderr[-3000:])
        answer = json.loads(lines[-1])
        self.assertIn("value", answer, answer.get("error"))
        return json.loads(answer["value"])

    def test_every_language_label_draws_a_glyph_for_each_character_with_the_package_fonts_alone(self):
        labels = language_labels()
        self.assertIn("ไทย", labels)
        packages = package_font_dependencies()
        self.assertTrue(packages, "the package depends on no font")
        listed = setup_packages()
        for package in packages:
            self.assertIn(package, listed, "%s is not in scripts/debian-packages.txt" % package)
        result = self.render(self.restricted_fontconfig(packages), labels, font_stack())
        self.assertEqual(result["missing"], {},
                         "labels with characters no font of %s draws" % ", ".join(packages))


if __name__ == "__main__":
    if not os.path.exists(SYSTEM_PYTHON):
        sys.exit("no %s" % SYSTEM_PYTHON)
    unittest.main()
