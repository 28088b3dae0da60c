#!/usr/bin/env python3
"""Why a leg of tests failed, in a few lines: for each test that ctest reports as failed (or timed
out, or that it could not run), its result line, and out of the output ctest shows for it the lines
that say why (GoogleTest's failures with the lines that follow them, a run's verdict, a sanitizer's
report's first lines, a check's FAILED lines), each quoted with "| ". A leg's whole output is long
(the tests it shows whole can write thousands of lines of an X server's or a browser's chatter),
and where only its start and end are kept, these lines at the end are what a reader has.

  why-failed.py LOG [LINES]    LINES: the most lines shown in all (default 120)."""

import re
import sys

RESULT = re.compile(r"^ *\d+/\d+ Test +#\d+: ")
START = re.compile(r"^ +Start +\d+: ")
FAILED_RESULT = re.compile(r"\*\*\*(Failed|Timeout|Exception|Not Run)|\bNot Run\b")
END_OF_TESTS = re.compile(r"^\d+% tests passed")
# A line that says why, and how many lines after it belong to it.
REASONS = [
    (re.compile(r": Failure$|: error: "), 6),
    (re.compile(r"^\[  FAILED  \] .*\(\d+ ms\)$"), 0),
    (re.compile(r"Run failed"), 0),
    (re.compile(r"^\s*(\| )?FAILED: "), 4),
    (re.compile(r"ERROR: (Address|Leak|Memory|Thread|UndefinedBehavior)Sanitizer|WARNING: (Thread|Memory)Sanitizer"), 3),
    (re.compile(r"runtime error: |^SUMMARY: "), 0),
]
PER_TEST = 30


def blocks(lines):
    """Each failed test's result line and the output ctest showed after it."""
    current = None
    for line in lines:
        if RESULT.match(line) or START.match(line) or END_OF_TESTS.match(line):
            if current:
                yield current
            current = [line, []] if RESULT.match(line) and FAILED_RESULT.search(line) else None
        elif current is not None:
            current[1].append(line)
    if current:
        yield current


def reasons(output):
    """The lines of a test's output that say why it failed, each with those that follow it."""
    shown = []
    keep = 0
    for line in output:
        for form, after in REASONS:
            if form.search(line):
                keep = max(keep, after + 1)
                break
        if keep > 0:
            shown.append(line)
            keep -= 1
    return shown


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    limit = int(sys.argv[2]) if len(sys.argv) == 3 else 120
    try:
        with open(sys.argv[1], errors="replace") as file:
            lines = file.read().splitlines()
    except OSError as error:
        print("   | (the leg's output cannot be read: %s)" % error.strerror)
        return 0
    out = []
    for result, output in blocks(lines):
        out.append(result.strip())
        why = reasons(output)
        if len(why) > PER_TEST:
            why = why[:PER_TEST] + ["... %d more such lines above" % (len(why) - PER_TEST)]
        out += ["  " + line.rstrip() for line in why]
    if len(out) > limit:
        out = out[:limit] + ["... %d more lines of why in the leg's output above" % (len(out) - limit)]
    for line in out:
        print("   | " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
