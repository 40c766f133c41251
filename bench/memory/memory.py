#!/usr/bin/env python3
"""Memory of one open session on the fixture chat page, against the alternatives, in one run.

Each contender shows the same fixture page (HTTPS on 127.0.0.2) on the same private Xvfb; after
the page's load event and a settling pause, the summed PSS of its whole process tree (from
/proc/*/smaps_rollup) is taken:
  chromium  Debian's Chromium, own profile (--user-data-dir) in an app window (--app=)
  floor     a bare WebKitGTK window with one isolated data folder (bench_startup_floor)
  program   the program with one account selected (needs the shell, the UI and sessions on main)
  program_idle  the program's main window alone, signed out: what one session adds to
Prints each figure and the ratios program/chromium (goal <= 0.7) and floor/chromium.

Usage: memory.py [--program PATH] [--floor PATH] [--settle SECONDS] [--json FILE]
"""
import argparse
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "fixtures"))

import harness  # noqa: E402
import app_driver  # noqa: E402
from fixture_site import Site  # noqa: E402

CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                  "--no-default-browser-check", "--password-store=basic"]


def settle_and_measure(child, settle):
    time.sleep(settle)
    samples = []
    for _ in range(3):
        samples.append(harness.tree_pss_kib(child.pid))
        time.sleep(0.5)
    return sorted(samples)[1] / 1024.0


def wait_load(site, before, timeout=60):
    return harness.wait_until(lambda: len(site.beacons("load")) > before, timeout, 0.05)


def measure_chromium(world, site, settle):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        return None, "chromium is not installed"
    before = len(site.beacons("load"))
    child = world.spawn("chromium", [chromium, "--user-data-dir=" + os.path.join(world.root, "chromium-profile"),
                                     *CHROMIUM_FLAGS, "--app=" + site.url("/chat/")])
    if not wait_load(site, before):
        child.stop()
        return None, "the page never loaded in Chromium: " + child.log_text()[-500:]
    mib = settle_and_measure(child, settle)
    child.stop()
    return mib, None


def measure_floor(world, site, floor, settle):
    if not os.access(floor, os.X_OK):
        return None, "bench_startup_floor is not built (" + floor + ")"
    before = len(site.beacons("load"))
    child = world.spawn("floor", [floor, site.url("/chat/"), "memory floor", os.path.join(world.root, "floor-profile")])
    if not wait_load(site, before):
        child.stop()
        return None, "the page never loaded in the floor window"
    mib = settle_and_measure(child, settle)
    child.stop()
    return mib, None


def measure_program(world, site, settle):
    if not os.path.isdir(os.path.join(ROOT, "web", "node_modules")):
        # Without them the build packs the placeholder page, which has no account rail to click.
        return None, "web/node_modules is missing, so the build holds the placeholder UI (run scripts/setup, rebuild)"
    before = len(site.beacons("load"))
    try:
        session = app_driver.open_one_session(world, site, site.url("/chat/"))
    except app_driver.NotReady as e:
        return None, str(e)
    try:
        if not wait_load(site, before):
            return None, "the session page never loaded in the program"
        return settle_and_measure(session.child, settle), None
    finally:
        session.close()


def measure_program_idle(world, settle):
    """The program with its main window only (signed out, no session): the base one session adds to."""
    try:
        child, window = harness.start_main(world, name="talvenor-idle")
    except (harness.NotReady, RuntimeError) as e:
        return None, str(e)[:300]
    try:
        if not harness.wait_painted(world, window):
            return None, "the main window never painted"
        return settle_and_measure(child, settle), None
    finally:
        child.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--floor")
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--json")
    args = parser.parse_args()
    if args.program:
        os.environ["TALV_PROGRAM"] = args.program
    floor = args.floor or harness.floor_program_path()

    results = {}
    with harness.World("bench-memory") as world, Site(world.root) as site:
        world.extra_env.update({"TALV_TEST_TLS_CERT": site.cert_pem, "TALV_TEST_TLS_HOST": site.host})
        for name, fn in (("chromium", lambda: measure_chromium(world, site, args.settle)),
                         ("floor", lambda: measure_floor(world, site, floor, args.settle)),
                         ("program", lambda: measure_program(world, site, args.settle)),
                         ("program_idle", lambda: measure_program_idle(world, args.settle))):
            value, why = fn()
            results[name] = {"mib": value, "note": why}
            print("%-12s %s" % (name, "%.1f MiB PSS" % value if value is not None else "not measured: " + why))

    chromium = results["chromium"]["mib"]
    ratios = {}
    for name in ("program", "floor", "program_idle"):
        value = results[name]["mib"]
        if value is not None and chromium:
            ratios[name + "/chromium"] = value / chromium
    for key, value in ratios.items():
        goal = "  (goal <= 0.70)" if key == "program/chromium" else ""
        print("ratio %-17s %.2f%s" % (key, value, goal))
    added = None
    if results["program"]["mib"] is not None and results["program_idle"]["mib"] is not None:
        added = results["program"]["mib"] - results["program_idle"]["mib"]
        print("one session over the main window alone (signed out): %.1f MiB" % added)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"bench": "memory", "results": results, "ratios": ratios, "session_added_mib": added}, f,
                      indent=2)
    return 0


if __name__ == "__main__":
    harness.isolate_network()
    sys.exit(main())
