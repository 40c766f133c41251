#!/usr/bin/env python3
"""Runs the benchmarks and prints their figures as one Markdown table.

Runs bench/memory and bench/startup (Python, against Chromium and the bare WebKitGTK floor), then
every other benchmark program of the build folder (bench_<name>, each printing its own ratios) and
quotes the lines of theirs that carry a figure. Each figure is measured in this run.

Usage: report.py [--build DIR] [--program PATH] [--rounds N] [--skip NAME ...] [--out FILE]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
FIGURE = re.compile(r"\d+(\.\d+)?\s*(ms|µs|us|s|MiB|MB|KiB|x|×|%)|ratio", re.IGNORECASE)


def run_script(name, extra, timeout):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out = f.name
    try:
        proc = subprocess.run([sys.executable, os.path.join(ROOT, "bench", name, name + ".py"), "--json", out, *extra],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        with open(out) as f:
            return json.load(f), proc.stdout.decode("utf-8", "replace")
    except (OSError, ValueError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    finally:
        os.unlink(out)


def rows_memory(data):
    rows = []
    for name, label in (("program", "program, one session"), ("program_idle", "program, main window only"),
                        ("floor", "bare WebKitGTK window"),
                        ("chromium", "Chromium --app, own profile")):
        r = data["results"].get(name, {})
        rows.append(("memory (PSS, fixture page)", label,
                     "%.1f MiB" % r["mib"] if r.get("mib") is not None else "not measured: " + (r.get("note") or "")))
    for key, value in data["ratios"].items():
        rows.append(("memory", key, "%.2f×%s" % (value, " (goal ≤ 0.70)" if key == "program/chromium" else "")))
    if data.get("session_added_mib") is not None:
        rows.append(("memory", "one session over the main window alone (signed out)",
                     "%.1f MiB" % data["session_added_mib"]))
    return rows


def rows_startup(data):
    rows = []
    for name, label in (("program", "program"), ("floor", "bare WebKitGTK window")):
        if name in data["medians_ms"]:
            rows.append(("start-up to first paint", label, "%.0f ms median of %d" % (data["medians_ms"][name],
                                                                                    len(data["times_ms"][name]))))
        else:
            rows.append(("start-up to first paint", label, "not measured: " + data["notes"].get(name, "")))
    for key, value in data["ratios"].items():
        rows.append(("start-up", key, "%.2f× (goal ≤ 1.30)" % value))
    return rows


def needs_tests():
    """Benchmarks whose program links the tests' support code, read from bench/CMakeLists.txt so the
    list cannot drift from the build: a build without the tests leaves them out."""
    with open(os.path.join(ROOT, "bench", "CMakeLists.txt")) as f:
        text = f.read()
    names = set()
    for m in re.finditer(r"foreach\(\s*\w+\s+IN\s+ITEMS\s+([^)]*)\)(.*?)endforeach\(\)", text, re.S):
        if "talv_test_support" in m.group(2):
            names |= {n[len("bench_"):] for n in m.group(1).split() if n.startswith("bench_")}
    return names


def expected_programs():
    """The benchmark programs the source tree defines, by the build's rule: bench/<name>.cpp or a folder
    bench/<name>/ holding .cpp files becomes bench_<name>."""
    names = set()
    folder = os.path.join(ROOT, "bench")
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if entry.endswith(".cpp") and os.path.isfile(path):
            names.add(entry[:-4])
        elif os.path.isdir(path) and any(f.endswith(".cpp") for _, _, files in os.walk(path) for f in files):
            names.add(entry)
    return names


def why_not_built(build, short):
    if not os.path.isdir(os.path.join(build, "bench")):
        return "not run: %s has no bench folder (configure and build it first)" % build
    if short in needs_tests():
        return ("not run: bench_%s is not built in %s; it needs the tests' support code "
                "(configure with -DTALV_BUILD_TESTS=ON, the default)" % (short, build))
    return "not run: bench_%s is not built in %s (cmake --build %s)" % (short, build, build)


def rows_programs(build, skip, timeout):
    rows = []
    folder = os.path.join(build, "bench")
    for short in sorted(expected_programs() - {"memory", "startup", "startup_floor", "report", "page-scripts"}
                        - set(skip)):
        path = os.path.join(folder, "bench_" + short)
        if not os.access(path, os.X_OK):
            rows.append((short, "", why_not_built(build, short)))
            continue
        try:
            proc = subprocess.run([path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                                  cwd=ROOT)
            text = proc.stdout.decode("utf-8", "replace").splitlines()
            lines = [l.strip() for l in text if FIGURE.search(l) or "skipped" in l]
            if proc.returncode != 0:
                lines.append("exit code %d: %s" % (proc.returncode, (text[-1].strip() if text else "no output")))
        except subprocess.TimeoutExpired:
            lines = ["timed out after %ds" % timeout]
        except OSError as e:
            lines = ["not run: %s" % e]
        for line in lines[-16:] or ["no figures printed"]:
            rows.append((short, "", line))
    return rows


def main():
    # The benchmarks' peers are on loopback; sessions without a proxy would follow one set here.
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                 "NO_PROXY"):
        os.environ.pop(name, None)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--program")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--skip", nargs="*", default=[])
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--out")
    args = parser.parse_args()
    program = args.program or os.path.join(args.build, "talvenor")
    floor = os.path.join(args.build, "bench", "bench_startup_floor")
    common = ["--program", program, "--floor", floor]

    rows = []
    raw = []
    if "memory" not in args.skip:
        data, text = run_script("memory", common, args.timeout)
        raw.append(text)
        rows += rows_memory(data) if data else [("memory", "", "failed: " + text[-300:])]
    if "startup" not in args.skip:
        data, text = run_script("startup", common + ["--rounds", str(args.rounds)], args.timeout)
        raw.append(text)
        rows += rows_startup(data) if data else [("start-up", "", "failed: " + text[-300:])]
    rows += rows_programs(args.build, set(args.skip), args.timeout)

    out = ["| benchmark | contender | figure |", "|---|---|---|"]
    out += ["| %s | %s | %s |" % tuple(c.replace("|", "\\|").replace("\n", " ") for c in row) for row in rows]
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
