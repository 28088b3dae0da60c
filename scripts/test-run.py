"""Runs some tests of a GoogleTest executable in one process and judges the run for ctest.

    test-run.py EXECUTABLE TEST...

The process's exit status alone would pass tests that never ran: a test that ends the process with
status 0 (exit, _exit, a library that ends it) ends the run before the tests after it, and nothing
else says so. The run passes (status 0) only when the process ended with status 0, not by a signal,
GoogleTest's premature-exit file is gone (it is made as the tests begin and removed once they are
all done), and GoogleTest's report of the run names every test of the run as passed or skipped. A
run whose tests were all skipped, and that passes otherwise, ends with status 77, which ctest is
told (SKIP_RETURN_CODE) to show as skipped; any other fault ends it with status 1 and a line that
says why, naming the tests that failed, those that did not run and those that began (by
GoogleTest's "[ RUN      ]" line) but have no verdict. What the process prints on both streams
goes to ctest as it comes, in its order; the judgement is printed after it.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile

SKIPPED = 77
# The line with which GoogleTest begins a test.
BEGAN = b"[ RUN      ] "


def named(names):
    return ", ".join(os.fsdecode(name) for name in names)


def report_results(path):
    """Each test of the report by its full name (bytes), with its outcome: "passed", "skipped",
    "failed" or "not run"."""
    with open(path, "rb") as file:
        report = json.load(file)
    results = {}
    for suite in report.get("testsuites", []):
        for test in suite.get("testsuite", []):
            # GoogleTest writes every byte past ASCII of a name as its own \u00XX escape, so each
            # character of a name read back is one byte of it.
            name = (suite["name"] + "." + test["name"]).encode("latin-1")
            if test.get("failures"):
                outcome = "failed"
            elif test.get("status") != "RUN":
                outcome = "not run"
            elif test.get("result") == "SKIPPED":
                outcome = "skipped"
            elif test.get("result") == "COMPLETED":
                outcome = "passed"
            else:
                outcome = "not run"
            results[name] = outcome
    return results


def run(command, environment):
    """Runs the tests' process with both its output streams on one pipe, passed on as they come and
    in their order; returns its status and the tests it began, as its output names them."""
    child = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = sys.stdout.buffer
    began = []
    line = b""
    while True:
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        output.write(chunk)
        output.flush()
        lines = (line + chunk).split(b"\n")
        line = lines.pop()
        began += [text[len(BEGAN) :].strip() for text in lines if text.startswith(BEGAN)]
        if len(line) > 65536:
            # A line this long is no line of GoogleTest's: only its end is kept, as a line that
            # names no test.
            line = b"-"
    child.stdout.close()
    return child.wait(), began


def main():
    executable = sys.argv[1]
    tests = [os.fsencode(test) for test in sys.argv[2:]]
    # An interrupt reaches the tests' process too (one process group); the runner stays to judge
    # it. A handler of our own, unlike an ignored signal, is not inherited across exec.
    signal.signal(signal.SIGINT, lambda number, frame: None)
    faults = []
    results = {}
    with tempfile.TemporaryDirectory(prefix="mox-run-") as folder:
        report = os.path.join(folder, "report.json")
        premature = os.path.join(folder, "premature-exit")
        environment = dict(os.environ, TEST_PREMATURE_EXIT_FILE=premature)
        command = [executable, b"--gtest_filter=" + b":".join(tests), "--gtest_output=json:" + report]
        try:
            status, began = run(command, environment)
        except OSError as error:
            print("Run failed: %s could not be started (%s)." % (executable, error.strerror), flush=True)
            return 1

        if status < 0:
            try:
                name = signal.Signals(-status).name
            except ValueError:
                name = str(-status)
            faults.append("the process was ended by signal %s" % name)
        elif status != 0:
            faults.append("the process exited with status %d" % status)
        if os.path.exists(premature):
            faults.append("the process ended %sbefore GoogleTest was done with its tests (its premature-exit file is left)"
                          % ("after %s began, " % named(began[-1:]) if began else ""))
        if not os.path.exists(report):
            faults.append("GoogleTest wrote no report of the run")
        else:
            try:
                results = report_results(report)
            except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
                faults.append("GoogleTest's report of the run cannot be read (%s)" % error)

    outcomes = {test: results.get(test, "not run") for test in tests}
    failed = [test for test in tests if outcomes[test] == "failed"]
    unknown = [test for test in tests if outcomes[test] == "not run" and test in began]
    not_run = [test for test in tests if outcomes[test] == "not run" and test not in began]
    for group, what in ((failed, "failed"), (not_run, "did not run"), (unknown, "began but have no verdict")):
        if group:
            faults.append("%d of %d tests %s: %s" % (len(group), len(tests), what, named(group)))
    if faults:
        print("Run failed: " + "; ".join(faults) + ".", flush=True)
        return 1
    if all(outcome == "skipped" for outcome in outcomes.values()):
        print("Run skipped: every test of it was skipped.", flush=True)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
