#!/usr/bin/python3
"""Puts the program of deliberate faults (tests/helpers/RunFaults.cpp) through the listing and the
runs that every test executable goes through (scripts/test-list.cmake, scripts/test-batches.cmake,
scripts/test-run.py), in a folder of its own, and checks each run's verdict as ctest gives it and
the reason the run states.

  run_verdicts_check.py CMAKE CTEST SOURCE_DIR RUN_FAULTS none|address|thread

The last argument names the sanitizer the program was built with: a race is a fault only where
ThreadSanitizer sees it, a leak only where LeakSanitizer does.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

# The tests that run alone; the others run four at a time, in the program's order.
ALONE = ["RunFaultsAlone.Passes", "RunFaultsAlone.Skips", "RunFaultsAlone.SkipsThenTheProcessExitsWithOne",
         "RunFaultsAlone.SkipsThenASignalEndsTheProcess", "RunFaultsAlone.EndsTheProcessWithStatusZero",
         "RunFaultsAlone.SkipsAfterARace", "RunFaultsAlone.SkipsAfterALeak"]

# Names that no run could name: the listing fails the build with the name.
UNREADABLE = ["Has Space", "Dash-Name", "Colon:Name", "Star*"]


def cases(sanitizer):
    """Each run's name, the verdict ctest gives it (junit's status) and what its output holds."""
    return [
        ("mox-run-faults (1 of 2)", "fail",
         ["[       OK ] RunFaults.PassesBeforeTheEnd",
          "the process ended after RunFaults.EndsTheProcessWithStatusZero began, before GoogleTest was done",
          "2 of 4 tests did not run: RunFaults.PassesAfterTheEnd, RunFaults.AlsoPassesAfterTheEnd"]),
        ("mox-run-faults (2 of 2)", "fail",
         ["[  FAILED  ] RunFaults.Odd$Name (", "[  FAILED  ] RunFaults.NameKüche (",
          "2 of 4 tests failed: RunFaults.Odd$Name, RunFaults.NameKüche"]),
        ("RunFaultsAlone.Passes", "run", ["[       OK ] RunFaultsAlone.Passes"]),
        ("RunFaultsAlone.Skips", "notrun",
         ["[  SKIPPED ] RunFaultsAlone.Skips (", "Run skipped: every test of it was skipped."]),
        ("RunFaultsAlone.SkipsThenTheProcessExitsWithOne", "fail",
         ["[  SKIPPED ] RunFaultsAlone.SkipsThenTheProcessExitsWithOne (", "the process exited with status 1"]),
        ("RunFaultsAlone.SkipsThenASignalEndsTheProcess", "fail",
         ["[  SKIPPED ] RunFaultsAlone.SkipsThenASignalEndsTheProcess (",
          "the process was ended by signal SIGABRT"]),
        ("RunFaultsAlone.EndsTheProcessWithStatusZero", "fail",
         ["GoogleTest wrote no report of the run",
          "1 of 1 tests began but have no verdict: RunFaultsAlone.EndsTheProcessWithStatusZero"]),
        ("RunFaultsAlone.SkipsAfterARace",
         *(("fail", ["ThreadSanitizer: data race", "the process exited with status 66"]) if sanitizer == "thread"
           else ("notrun", ["Run skipped"]))),
        ("RunFaultsAlone.SkipsAfterALeak",
         *(("fail", ["LeakSanitizer: detected memory leaks", "Run failed: the process"]) if sanitizer == "address"
           else ("notrun", ["Run skipped"]))),
    ]


def main(cmake, ctest, source, faults, sanitizer):
    failures = []
    folder = tempfile.mkdtemp(prefix="mox-run-verdicts-")
    try:
        listed = os.path.join(folder, "listed.cmake")

        def listing(**environment):
            return subprocess.run([cmake, "-D", "EXECUTABLE=" + faults, "-D", "WORKING_DIRECTORY=" + folder,
                                   "-D", "OUTPUT=" + listed, "-D", "DISCOVERY_TIMEOUT=60",
                                   "-P", os.path.join(source, "scripts/test-list.cmake")],
                                  env=dict(os.environ, **environment), capture_output=True, text=True, timeout=120)

        for name in UNREADABLE:
            result = listing(MOX_RUN_FAULTS_NAME=name)
            if result.returncode == 0 or '"  %s"' % name not in result.stderr or os.path.exists(listed):
                failures.append("a test named %r: the listing ended with %d and said:\n%s%s"
                                % (name, result.returncode, result.stdout, result.stderr))
        result = listing()
        if result.returncode != 0:
            failures.append("the listing failed (%d):\n%s%s" % (result.returncode, result.stdout, result.stderr))
            return failures

        # The variables the file of an executable's tests sets before it makes its runs
        # (mox_discover_tests).
        alone = os.path.join(folder, "alone.txt")
        with open(alone, "w") as file:
            file.write("\n".join(ALONE) + "\n")
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as file:
            file.write("set(EXECUTABLE [==[%s]==])\nset(WORKING_DIRECTORY [==[%s]==])\n"
                       "set(LISTED [==[%s]==])\nset(ALONE [==[%s]==])\nset(BATCH 4)\n"
                       "set(RUNNER /usr/bin/python3 -I -S [==[%s]==])\ninclude([==[%s]==])\n"
                       % (faults, folder, listed, alone, os.path.join(source, "scripts/test-run.py"),
                          os.path.join(source, "scripts/test-batches.cmake")))
        junit = os.path.join(folder, "junit.xml")
        result = subprocess.run([ctest, "--test-dir", folder, "-j4", "--timeout", "60", "--output-junit", junit],
                                capture_output=True, text=True, timeout=300)
        print(result.stdout + result.stderr)
        runs = {case.get("name"): case for case in ElementTree.parse(junit).getroot().iter("testcase")}
        expected = cases(sanitizer)
        for name, status, texts in expected:
            run = runs.get(name)
            if run is None:
                failures.append("no run %r among %s" % (name, sorted(runs)))
                continue
            output = run.findtext("system-out") or ""
            missing = [text for text in texts if text not in output]
            if run.get("status") != status or missing:
                failures.append("run %r: %s, not %s%s; its output:\n%s"
                                % (name, run.get("status"), status,
                                   "".join("\n  without %r" % text for text in missing), output))
        unexpected = sorted(set(runs) - {name for name, _, _ in expected})
        if unexpected:
            failures.append("runs not expected: %s" % unexpected)

        # Which tests run alone follows the file of them when ctest reads its tests again, with
        # the program neither linked nor listed anew.
        with open(alone, "a") as file:
            file.write("RunFaults.Passes\n")
        result = subprocess.run([ctest, "--test-dir", folder, "-N"], capture_output=True, text=True, timeout=60)
        names = re.findall(r"^ *Test +#[0-9]+: (.*)$", result.stdout, re.MULTILINE)
        if "RunFaults.Passes" not in names:
            failures.append("a test named alone after the listing does not run alone: %s" % names)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return failures


if __name__ == "__main__":
    found = main(*sys.argv[1:])
    for failure in found:
        print("FAILED: " + failure)
    sys.exit(1 if found else 0)
