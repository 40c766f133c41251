#!/usr/bin/env python3
"""The report's reason for a missing benchmark, checked against what a build without the tests really
leaves out: the tree configured with -DTALV_BUILD_TESTS=OFF, its default bench targets read from the
generated build file."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402

SUPPORT = "needs the tests' support code"


class MissingBenchmarks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="talv-report-")
        subprocess.run(["cmake", "-S", report.ROOT, "-B", cls.build, "-G", "Ninja", "-DTALV_BUILD_TESTS=OFF"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True)
        with open(os.path.join(cls.build, "build.ninja")) as f:
            line = next(l for l in f if l.startswith("build bench/all: phony"))
        cls.built = set(re.findall(r"bench/bench_(\w+)", line))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)

    def test_each_missing_program_gets_the_reason_its_build_rule_has(self):
        programs = report.expected_programs() - {"memory", "startup", "report", "page-scripts"}
        left_out = programs - self.built
        self.assertTrue(left_out, "a build without the tests builds every benchmark")
        for short in sorted(programs):
            with self.subTest(benchmark=short):
                reason = report.why_not_built(self.build, short)
                self.assertEqual(SUPPORT in reason, short in left_out, reason)


if __name__ == "__main__":
    unittest.main()
