#!/usr/bin/python3
"""Puts the program of deliberate faults (tests/helpers/RunFaults.cpp) through the listing and the
runs that every test executable goes through (scripts/test-list.cmake, scripts/test-batches.cmake,
scripts/test-run.py), in a folder of its own, and checks each run's verdict as ctest gives it and
the reason the run states. And one of its processes left behind by a job of scripts/test.sh
(scripts/job.py): the job names and ends it.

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
         "RunFaultsAlone.SkipsAfterARace", "RunFaultsAlone.SkipsAfterALeak",
         "RunFaultsAlone.AForkedChildFailsAnAssertion",
         "RunFaultsAlone.AForkedChildFailsAnExpectationThenExitsWithZero",
         "RunFaultsAlone.AForkedChildHasASanitizerReport", "RunFaultsAlone.AForkedChildHasAnUndefinedBehaviorReport",
         "RunFaultsAlone.QuotesFailuresIndented", "RunFaultsAlone.FailsInAGlobalDestructor",
         "RunFaultsAlone.WaitedClientsEndWithStatusOneAndBySignal",
         "RunFaultsAlone.LeavesAChildRunning", "RunFaultsAlone.LeavesAProcessInASessionOfItsOwn",
         "RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded", "RunFaultsAlone.LeavesAChildThatEndsASecondLater",
         "RunFaultsAlone.LeavesAChildThatWorksWhileItEnds", "RunFaultsAlone.AClientEndsWithASanitizerReportAtItsStop"]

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
        # Faults of other processes than the test's own: the test passed in its own process, and
        # its report says so.
        ("RunFaultsAlone.AForkedChildFailsAnAssertion", "fail",
         ["[       OK ] RunFaultsAlone.AForkedChildFailsAnAssertion (", "fails on purpose, in a forked child",
          "Run failed: output lines of a failure or a sanitizer's report: \"", ": Failure\""]),
        ("RunFaultsAlone.AForkedChildFailsAnExpectationThenExitsWithZero", "fail",
         ["[       OK ] RunFaultsAlone.AForkedChildFailsAnExpectationThenExitsWithZero (",
          "fails on purpose, in a forked child",
          "Run failed: output lines of a failure or a sanitizer's report: \"", ": Failure\""]),
        ("RunFaultsAlone.AForkedChildHasASanitizerReport", "fail",
         ["[       OK ] RunFaultsAlone.AForkedChildHasASanitizerReport (", "Run failed: ",
          *((["WARNING: ThreadSanitizer: data race", "WARNING: ThreadSanitizer: data race (pid="]
             if sanitizer == "thread" else
             ["ERROR: AddressSanitizer: heap-use-after-free", "==ERROR: AddressSanitizer: heap-use-after-free"])
            + ["(process ", ", not the test's)"])]),
        ("RunFaultsAlone.AForkedChildHasAnUndefinedBehaviorReport", "fail",
         ["[       OK ] RunFaultsAlone.AForkedChildHasAnUndefinedBehaviorReport (", "Run failed: ",
          "runtime error: signed integer overflow"]),
        ("RunFaultsAlone.QuotesFailuresIndented", "run", ["[       OK ] RunFaultsAlone.QuotesFailuresIndented ("]),
        ("RunFaultsAlone.FailsInAGlobalDestructor", "fail",
         ["[       OK ] RunFaultsAlone.FailsInAGlobalDestructor (", "fails on purpose, in a global destructor",
          "Run failed: output lines of a failure or a sanitizer's report: \"", ": Failure\""]),
        ("RunFaultsAlone.LeavesAChildRunning", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAChildRunning (", "Run failed: ",
          "left running after the test process ended, now ended: ", " (by SIGTERM): "]),
        ("RunFaultsAlone.LeavesAProcessInASessionOfItsOwn", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAProcessInASessionOfItsOwn (", "Run failed: ",
          "left running after the test process ended, now ended: ", " (by SIGKILL): "]),
        ("RunFaultsAlone.LeavesAChildThatEndsASecondLater", "run",
         ["[  PASSED  ] 1 test.", "the child ends a second after the test process"]),
        ("RunFaultsAlone.LeavesAChildThatWorksWhileItEnds", "run",
         ["[  PASSED  ] 1 test.", "the child ends eight seconds after the test process, having worked"]),
        # A client's end judged by the test that started it: its report quoted, not at a line's start.
        ("RunFaultsAlone.AClientEndsWithASanitizerReportAtItsStop", "fail",
         ["a client's standard error (client 1 stderr) holds a sanitizer's report",
          "  | ==", "==ERROR: LeakSanitizer: detected memory leaks",
          "1 of 1 tests failed: RunFaultsAlone.AClientEndsWithASanitizerReportAtItsStop"]),
        # Clients' ends taken by the test's own wait are judged too.
        ("RunFaultsAlone.WaitedClientsEndWithStatusOneAndBySignal", "fail",
         [" ended with status 1, not status 0", " ended with signal 15, not status 0",
          "1 of 1 tests failed: RunFaultsAlone.WaitedClientsEndWithStatusOneAndBySignal"]),
        ("RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded (", "Run failed: ",
          "left running after the test process ended, now ended: ", " (by SIGTERM): "]),
    ]


# GoogleTest's variables of the environment, which would choose other tests or another output
# than those of the run's command. The listing and the runs leave them out.
GOOGLETEST_ENVIRONMENT = [
    {"GTEST_FILTER": "RunFaultsAlone.Passes"},
    {"TESTBRIDGE_TEST_ONLY": "RunFaultsAlone.Passes"},
    {"GTEST_FILTER": "RunFaultsAlone.Passes", "GTEST_REPEAT": "2", "GTEST_SHUFFLE": "1", "GTEST_BRIEF": "1",
     "GTEST_COLOR": "yes", "GTEST_FAIL_FAST": "1", "GTEST_ALSO_RUN_DISABLED_TESTS": "1",
     "GTEST_TOTAL_SHARDS": "3", "GTEST_SHARD_INDEX": "1", "GTEST_OUTPUT": "json:elsewhere.json",
     "XML_OUTPUT_FILE": "elsewhere.xml", "TESTBRIDGE_TEST_RUNNER_FAIL_FAST": "1"},
]

# The runs that leave a process behind, and the file in which that process wrote its pid.
LEFT_BEHIND = {"RunFaultsAlone.LeavesAChildRunning": "left-behind-child.pid",
               "RunFaultsAlone.LeavesAProcessInASessionOfItsOwn": "left-behind-session.pid",
               "RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded": "left-behind-thread.pid"}
# Seconds a run that leaves a process behind may take: the runner ends it, and waits for no
# output that it holds (it would hold it 120 s).
LEFT_BEHIND_SECONDS = 30


def indented(text):
    """Output of the runs quoted as it is shown: indented, so that no failure or report of theirs
    stands at a line's start, as a fault of this check's own."""
    return "".join("    " + line for line in text.splitlines(keepends=True))


def still_running(pid):
    """Whether the process of the fault program with that pid still runs, in any of its threads
    (ended when it does)."""
    try:
        tasks = []
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, task), "rb") as file:
                name, state = file.read().split(b" (", 1)[1].rsplit(b") ", 1)
                tasks.append((name, state.split()[0]))
    except (OSError, IndexError, ValueError):
        return False
    if all(state in (b"Z", b"X") or name != b"mox-run-faults" for name, state in tasks):
        return False
    os.kill(pid, 9)
    return True


def start_job(source, faults, folder):
    """A job of scripts/test.sh (scripts/job.py) whose command leaves two processes running: one
    that ends by itself a moment later, and the fault program's process in a session of its own
    that ignores SIGTERM (its pid in "left-behind-session.pid"). The command ends with 3."""
    os.mkdir(folder)
    command = ["/usr/bin/python3", "-I", "-S", os.path.join(source, "scripts/job.py"), os.path.join(folder, "left"),
               "/bin/sh", "-c",
               '(sleep 1 &); "$0" --gtest_filter=RunFaultsAlone.LeavesAProcessInASessionOfItsOwn >/dev/null; exit 3',
               faults]
    return subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def check_job(job, folder):
    """What the job named and ended, as scripts/test.sh reads it."""
    failures = []
    try:
        output = job.communicate(timeout=60)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        job.kill()
        output = job.communicate()[0].decode(errors="replace")
        failures.append("the job did not end within 60 s")
    try:
        with open(os.path.join(folder, "left-behind-session.pid")) as file:
            pid = int(file.read())
        with open(os.path.join(folder, "left")) as file:
            left = file.read()
    except (OSError, ValueError) as error:
        return failures + ["the job's process left behind, or its name, is not found (%s); the job said:\n%s"
                           % (error, indented(output))]
    if job.returncode != 3:
        failures.append("the job ended with %d, not its command's 3" % job.returncode)
    if not re.fullmatch(r"%d .*mox-run-faults --gtest_filter=RunFaultsAlone\.LeavesAProcessInASessionOfItsOwn "
                        r"\(ended by SIGKILL\)\n" % pid, left):
        failures.append("the job named what it left running as:\n%s\nnot process %d alone, ended by SIGKILL"
                        % (indented(left), pid))
    if still_running(pid):
        failures.append("the job's process left behind, %d, still ran after the job" % pid)
    return failures


def main(cmake, ctest, source, faults, sanitizer):
    failures = []
    folder = tempfile.mkdtemp(prefix="mox-run-verdicts-")
    try:
        listed = os.path.join(folder, "listed.cmake")

        def listing(output=listed, limit=60, **environment):
            return subprocess.run([cmake, "-D", "EXECUTABLE=" + faults, "-D", "WORKING_DIRECTORY=" + folder,
                                   "-D", "OUTPUT=" + output, "-D", "DISCOVERY_TIMEOUT=%d" % limit,
                                   "-P", os.path.join(source, "scripts/test-list.cmake")],
                                  env=dict(os.environ, **environment), capture_output=True, text=True, timeout=120)

        for name in UNREADABLE:
            result = listing(MOX_RUN_FAULTS_NAME=name)
            if result.returncode == 0 or '"  %s"' % name not in result.stderr or os.path.exists(listed):
                failures.append("a test named %r: the listing ended with %d and said:\n%s"
                                % (name, result.returncode, indented(result.stdout + result.stderr)))
        result = listing()
        if result.returncode != 0:
            failures.append("the listing failed (%d):\n%s"
                            % (result.returncode, indented(result.stdout + result.stderr)))
            return failures
        with open(listed) as file:
            listed_tests = file.read()
        # A listing is bounded by the processor's time it takes, not by the clock: one that gets no
        # share of the processors for a while (a build below the tests) lists; one that spins on the
        # processor fails the build.
        slow = os.path.join(folder, "listed-slow.cmake")
        result = listing(slow, limit=1, MOX_RUN_FAULTS_START="sleep:3")
        if result.returncode != 0 or not os.path.exists(slow) or open(slow).read() != listed_tests:
            failures.append("a listing 3 s by the clock, of 1 s of the processor at most, ended with %d and said:\n%s"
                            % (result.returncode, indented(result.stdout + result.stderr)))
        spinning = os.path.join(folder, "listed-spinning.cmake")
        result = listing(spinning, limit=1, MOX_RUN_FAULTS_START="spin")
        if result.returncode == 0 or "s of the processor" not in result.stderr or os.path.exists(spinning):
            failures.append("a listing that spins, of 1 s of the processor at most, ended with %d and said:\n%s"
                            % (result.returncode, indented(result.stdout + result.stderr)))
        for environment in GOOGLETEST_ENVIRONMENT:
            listed_now = os.path.join(folder, "listed-now.cmake")
            result = listing(listed_now, **environment)
            with open(listed_now) as file:
                listed_now = file.read()
            if result.returncode != 0 or listed_now != listed_tests:
                failures.append("the listing with %s in the environment ended with %d and listed:\n%s\nnot:\n%s%s"
                                % (environment, result.returncode, listed_now, listed_tests,
                                   indented(result.stdout + result.stderr)))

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
        # The job runs beside the runs.
        job_folder = os.path.join(folder, "job")
        job = start_job(source, faults, job_folder)
        junit = os.path.join(folder, "junit.xml")
        # Every run with all of GoogleTest's variables in the environment: their verdicts are the
        # same.
        result = subprocess.run([ctest, "--test-dir", folder, "-j4", "--timeout", "60", "--output-junit", junit],
                                env=dict(os.environ, **GOOGLETEST_ENVIRONMENT[-1]), capture_output=True, text=True,
                                timeout=300)
        print(indented(result.stdout + result.stderr))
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
                                   "".join("\n  without %r" % text for text in missing), indented(output)))
            if name in LEFT_BEHIND:
                if float(run.get("time", "0")) > LEFT_BEHIND_SECONDS:
                    failures.append("run %r took %s s" % (name, run.get("time")))
                try:
                    with open(os.path.join(folder, LEFT_BEHIND[name])) as file:
                        pid = int(file.read())
                except (OSError, ValueError) as error:
                    failures.append("run %r: its process left behind wrote no pid (%s)" % (name, error))
                else:
                    if still_running(pid):
                        failures.append("run %r: its process left behind, %d, still ran after the run" % (name, pid))
        unexpected = sorted(set(runs) - {name for name, _, _ in expected})
        if unexpected:
            failures.append("runs not expected: %s" % unexpected)
        failures += check_job(job, job_folder)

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
