#!/usr/bin/env python3
"""Start-up: process start to the first paint of the window's page, against the floor, in one run.

The floor is a bare WebKitGTK window (bench_startup_floor) loading the same page as the program's
main window: the built UI (web/dist, served over HTTPS on 127.0.0.2), or the fixture chat page
when the UI is not built. First paint is the first poll (every few ms, straight from the X server)
at which the window shows more than a flat fill. Rounds alternate between the two contenders with
a warm font cache and a fresh data folder each time; one warm-up round of each is not counted.
Prints the medians and the ratio program/floor (goal <= 1.3).

Usage: startup.py [--program PATH] [--floor PATH] [--rounds N] [--ui DIR] [--json FILE]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "fixtures"))

import harness  # noqa: E402
import xlib  # noqa: E402
from fixture_site import Site  # noqa: E402

FLOOR_TITLE = "startup floor"


def time_to_paint(world, display, argv, title, env, timeout=60):
    """Milliseconds from spawning argv to its window's first paint, or None."""
    start = time.monotonic()
    child = world.spawn("startup", argv, env=env)
    try:
        window = harness.wait_until(lambda: display.find(title) or (None if child.running() else "gone"),
                                    timeout, 0.002)
        if not window or window == "gone":
            return None, child.log_text()
        painted = harness.wait_until(lambda: display.distinct_colours(window) >= 4, timeout, 0.002)
        if not painted:
            return None, "never painted"
        return (time.monotonic() - start) * 1000.0, None
    finally:
        child.stop()
        world.forget(child)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--floor")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json")
    parser.add_argument("--ui", help="folder of the UI files the program embeds (default: web/dist, else the placeholder)")
    args = parser.parse_args()
    program = args.program or harness.program_path()
    floor = args.floor or harness.floor_program_path()
    # The page the program's main window shows: the built UI, else the placeholder the build embeds.
    ui_dist, page_note = os.path.join(ROOT, "web", "dist"), "the built UI (web/dist)"
    if args.ui:
        ui_dist, page_note = args.ui, "the UI files of " + args.ui
    elif not os.path.exists(os.path.join(ui_dist, "index.html")):
        ui_dist, page_note = os.path.join(ROOT, "cmake", "placeholder-ui"), "the placeholder UI (web/dist is not built)"

    times = {"floor": [], "program": []}
    notes = {}
    with harness.World("bench-startup") as world, Site(world.root, static_root=ui_dist) as site:
        page = site.url("/index.html") if os.path.exists(os.path.join(ui_dist, "index.html")) else None
        if page is None:
            page, page_note = site.url("/chat/"), "the fixture chat page (no UI files to serve)"
        env = world.env()
        env.update({"TALV_TEST_TLS_CERT": site.cert_pem, "TALV_TEST_TLS_HOST": site.host})
        display = xlib.Display(world.display)
        contenders = {"floor": ([floor, page, FLOOR_TITLE], FLOOR_TITLE), "program": ([program], harness.MAIN_TITLE)}
        if not os.access(floor, os.X_OK):
            notes["floor"] = "bench_startup_floor is not built (%s)" % floor
        for round_ in range(args.rounds + 1):
            for name, (argv, title) in contenders.items():
                if name in notes:
                    continue
                # A fresh data folder each start; the font and shader caches stay warm.
                shutil.rmtree(world.data_dir, ignore_errors=True)
                shutil.rmtree(os.path.join(world.root, "floor-data"), ignore_errors=True)
                if name == "floor":
                    argv = argv + [os.path.join(world.root, "floor-data")]
                ms, why = time_to_paint(world, display, argv, title, env)
                if ms is None:
                    notes[name] = ("the shell is not on main yet" if harness.SHELL_STUB_TEXT in (why or "")
                                   else "no painted window: " + (why or "")[-300:])
                    continue
                if round_ > 0:
                    times[name].append(ms)
        display.close()

    medians = {name: statistics.median(v) for name, v in times.items() if v}
    print("page: " + page_note)
    for name in ("floor", "program"):
        if name in medians:
            print("%-8s median %.0f ms to first paint (min %.0f, max %.0f, %d starts)"
                  % (name, medians[name], min(times[name]), max(times[name]), len(times[name])))
        else:
            print("%-8s not measured: %s" % (name, notes.get(name, "no figures")))
    ratios = {}
    if "floor" in medians and "program" in medians:
        ratios["program/floor"] = medians["program"] / medians["floor"]
        print("ratio program/floor %.2f  (goal <= 1.30)" % ratios["program/floor"])
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"bench": "startup", "page": page_note, "times_ms": times, "medians_ms": medians,
                       "ratios": ratios, "notes": notes}, f, indent=2)
    return 0


if __name__ == "__main__":
    harness.isolate_network()
    sys.exit(main())
