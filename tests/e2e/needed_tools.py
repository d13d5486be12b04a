"""A script that lacks a program it checks against cannot run: it says which one and
exits 77, which ctest reports as skipped (SKIP_RETURN_CODE), never as passed. CI installs
every such program, and .ci/run fails on a skip that it does not expect.
"""

import os
import shutil
import sys

SKIPPED = 77


def exit_skipped_without(*programs, paths=()):
    """Exits 77 naming what is missing when a program is not on PATH or a path is absent."""
    missing = [program for program in programs if shutil.which(program) is None]
    missing += [path for path in paths if not os.path.exists(path)]
    if missing:
        print("skipped: %s not installed (no %s)" % (", ".join(programs), ", ".join(missing)))
        sys.exit(SKIPPED)
