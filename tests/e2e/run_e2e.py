#!/usr/bin/env python3
"""Runs the end-to-end flows (test_*.py beside this file) against the test build of the program.

Environment: TALV_PROGRAM (the executable; default build/test/talvenor), TALV_E2E_OUTPUT (where
screenshots go; default test-output/e2e), TALV_E2E_KEEP=1 keeps each run's temporary folder.
Arguments are unittest name patterns (-k), e.g. run_e2e.py -k smoke.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "fixtures"))


def main(argv):
    patterns = []
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "-k" and args:
            patterns.append(args.pop(0))
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = ["*%s*" % p for p in patterns]
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.skipped:
        print("\nskipped flows:")
        for test, reason in result.skipped:
            print("  %s: %s" % (test.id(), reason))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    import harness

    harness.clear_proxy_env()
    harness.isolate_network()
    sys.exit(main(sys.argv[1:]))
