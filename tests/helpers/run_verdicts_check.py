#!/usr/bin/python3
"""Puts the program of deliberate faults (tests/helpers/RunFaults.cpp) through the listing and the
runs that every test executable goes through (scripts/test-list.cmake, scripts/test-batches.cmake,
scripts/test-run.py), in a folder of its own, and checks each run's verdict as ctest gives it and
the reason the run states, and that a listing that leaves a process holding its output fails,
naming it. And its processes left behind by jobs of scripts/test.sh (scripts/job.py): each job
names and ends what it left.

  run_verdicts_check.py CMAKE CTEST SOURCE_DIR RUN_FAULTS none|address|thread

The last argument names the sanitizer the program was built with: a race is a fault only where
ThreadSanitizer sees it, a leak only where LeakSanitizer does.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

# The forms of a failure and of a sanitizer's report that a forked child writes after a line that
# it inherited without its end (RunFaults.cpp, kPartialLineFaults), each with what the verdict
# names: the whole line, the partial line before the form. A carriage return is not looked for
# (junit's XML reads it as a line's end).
PARTIAL_LINE_FAULTS = [
    ("ExpectationAfterASpace", ['report: " sending 3 of 9 ', ': Failure"']),
    ("UnknownFileFailureAfterATab", ['report: "\tsending 3 of 9 unknown file: Failure"']),
    ("FailedLineAfterACarriageReturn", ['sending 3 of 9 [  FAILED  ] RunFaultsChild.Written (0 ms)"']),
    ("AddressSanitizerErrorAfterASpace",
     ['report: "  ==', '==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000013 (written by the '
      'child)" (process ', ", not the test's)"]),
    ("MemorySanitizerWarningAfterATab",
     ['report: "\t==', '==WARNING: MemorySanitizer: use-of-uninitialized-value (written by the child)" (process ']),
    ("DeadlySignalAfterACarriageReturn", ['AddressSanitizer:DEADLYSIGNAL"']),
    ("ThreadSanitizerWarningAfterASpace",
     ['report: "  sending WARNING: ThreadSanitizer: data race (pid=', ')" (process ', ", not the test's)"]),
    ("SummaryAfterATab",
     ['report: "\tsending SUMMARY: AddressSanitizer: heap-use-after-free (written by the child)"']),
    ("RuntimeErrorAfterACarriageReturn",
     ['sending src/a.cpp:10:5: runtime error: signed integer overflow (written by the child)"']),
]
PARTIAL_LINE_TEST = "RunFaultsAlone/AForkedChild.FailsAfterAPartialLine/"
# What a client writes on its standard error as it ends (RunFaults.cpp, kClientTexts), and the
# line of it that the failed test quotes; None where it holds no report (it is quoted itself).
CLIENT_TEXTS = [
    ("LeakReport", "==ERROR: LeakSanitizer: detected memory leaks"),
    ("MemorySanitizerWarning", "==WARNING: MemorySanitizer: use-of-uninitialized-value"),
    ("AddressSanitizerErrorAfterASpace", "  |  loading =="),
    ("RuntimeErrorAfterATab", "  | \tloading src/a.cpp:10:5: runtime error: signed integer overflow"),
    ("ThreadSanitizerWarningAfterACarriageReturn", "loading WARNING: ThreadSanitizer: data race (pid="),
    ("DeadlySignalAfterAPartialLine", "  | loading AddressSanitizer:DEADLYSIGNAL"),
    ("SummaryAfterASpace", "  |  loading SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior"),
    ("QuotedReports", None),
]
CLIENT_TEST = "RunFaultsAlone/AClientEnds.WithTextOnItsStandardError/"

# The tests that run alone; the others run four at a time, in the program's order.
ALONE = ["RunFaultsAlone.Passes", "RunFaultsAlone.Skips", "RunFaultsAlone.SkipsThenTheProcessExitsWithOne",
         "RunFaultsAlone.SkipsThenASignalEndsTheProcess", "RunFaultsAlone.EndsTheProcessWithStatusZero",
         "RunFaultsAlone.SkipsAfterARace", "RunFaultsAlone.SkipsAfterALeak",
         "RunFaultsAlone.AForkedChildFailsAnAssertion",
         "RunFaultsAlone.AForkedChildFailsAnExpectationThenExitsWithZero",
         "RunFaultsAlone.AForkedChildHasASanitizerReport", "RunFaultsAlone.AForkedChildHasAnUndefinedBehaviorReport",
         "RunFaultsAlone.QuotesFailures", "RunFaultsAlone.FailsInAGlobalDestructor",
         "RunFaultsAlone.WaitedClientsEndWithStatusOneAndBySignal",
         "RunFaultsAlone.LeavesAChildRunning", "RunFaultsAlone.LeavesAProcessInASessionOfItsOwn",
         "RunFaultsAlone.LeavesAProcessThatForksAway", "RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded",
         "RunFaultsAlone.LeavesAChildThatEndsASecondLater", "RunFaultsAlone.LeavesAChildThatWorksWhileItEnds"]
ALONE += [PARTIAL_LINE_TEST + name for name, _ in PARTIAL_LINE_FAULTS]
ALONE += [CLIENT_TEST + name for name, _ in CLIENT_TEXTS]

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
        # Each form after a partial line of another process's, whatever that began with.
        *((PARTIAL_LINE_TEST + name, "fail",
           ["[       OK ] %s%s (" % (PARTIAL_LINE_TEST, name),
            "Run failed: output lines of a failure or a sanitizer's report: \""] + named)
          for name, named in PARTIAL_LINE_FAULTS),
        # Quotes, marked as such.
        ("RunFaultsAlone.QuotesFailures", "run", ["[       OK ] RunFaultsAlone.QuotesFailures ("]),
        ("RunFaultsAlone.FailsInAGlobalDestructor", "fail",
         ["[       OK ] RunFaultsAlone.FailsInAGlobalDestructor (", "fails on purpose, in a global destructor",
          "Run failed: output lines of a failure or a sanitizer's report: \"", ": Failure\""]),
        ("RunFaultsAlone.LeavesAChildRunning", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAChildRunning (", "Run failed: ",
          "left running after the test process ended, now ended: ", " (by SIGTERM): "]),
        ("RunFaultsAlone.LeavesAProcessInASessionOfItsOwn", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAProcessInASessionOfItsOwn (", "Run failed: ",
          "left running after the test process ended, now ended: ", " (by SIGKILL): "]),
        ("RunFaultsAlone.LeavesAProcessThatForksAway", "fail",
         ["[       OK ] RunFaultsAlone.LeavesAProcessThatForksAway (", "Run failed: ",
          "left running after the test process ended, now ended: ",
          "mox-run-faults --gtest_filter=RunFaultsAlone.LeavesAProcessThatForksAway "]),
        ("RunFaultsAlone.LeavesAChildThatEndsASecondLater", "run",
         ["[  PASSED  ] 1 test.", "the child ends a second after the test process"]),
        ("RunFaultsAlone.LeavesAChildThatWorksWhileItEnds", "run",
         ["[  PASSED  ] 1 test.", "the child ends eight seconds after the test process, having worked"]),
        # A client's end judged by the test that started it: a report found as the runs find it,
        # and quoted.
        *((CLIENT_TEST + name, "fail",
           ["a client's standard error (client 1 stderr) holds a sanitizer's report", "  | ", line,
            "1 of 1 tests failed: %s%s" % (CLIENT_TEST, name)]) if line else
          (CLIENT_TEST + name, "run", ["[       OK ] %s%s (" % (CLIENT_TEST, name)])
          for name, line in CLIENT_TEXTS),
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

# The runs that leave a process behind, the file in which that process wrote its pid, and the
# seconds the run takes in the plain build: the runner ends what it left, and waits for no output
# that it holds (it would hold it 120 s). One that idles is ended a few seconds after the test; the
# one that forks away may be taken as working (its new processes wait for a processor on a busy
# machine) and is ended a minute after the test (scripts/test-run.py: LIMIT and twice PATIENCE,
# 66 s). Those seconds are judged in the plain build only: under a sanitizer, a process left behind
# keeps the sanitizer's own thread (ThreadSanitizer's wakes ten times a second), which a busy
# machine keeps waiting for a processor, so the runner may rightly take any of them as working and
# end it at that minute. There, and in every build, the verdict is the order of ends: the runner
# named it as ended by its signal, which it could not have done had it waited for the process to
# end by itself, and it is gone once the run is.
LEFT_BEHIND = {"RunFaultsAlone.LeavesAChildRunning": ("left-behind-child.pid", 30),
               "RunFaultsAlone.LeavesAProcessInASessionOfItsOwn": ("left-behind-session.pid", 30),
               "RunFaultsAlone.LeavesAProcessWhoseFirstThreadEnded": ("left-behind-thread.pid", 30),
               "RunFaultsAlone.LeavesAProcessThatForksAway": ("left-behind-forking.pid", 90)}
# Seconds a run may take where ctest is told no other; and the seconds a run that leaves a process
# behind is waited for under a sanitizer (the runner's minute and its two signals' 3 s each, past
# the test's own end, with room for a busy machine): a wait for its end, not a bound of it.
RUN_SECONDS = 60
LEFT_BEHIND_WAIT_SECONDS = 150
# Seconds that a job of scripts/test.sh may take to end what it left (scripts/job.py: LIMIT and
# twice PATIENCE, 70 s, for one taken as working); a listing; and a listing that leaves a process
# holding its output (scripts/list-tests.py: LIMIT and twice PATIENCE, 66 s, which is less than
# that process's own 120 s), from its start to its end: judged in the plain build, as the runs'
# seconds are; in every build it is waited for as long as its own bounds may take, and judged by
# the order of ends (the listing named its child as ended by its signal).
JOB_SECONDS = 120
LISTING_SECONDS = 120
HELD_LISTING_SECONDS = 90
HELD_LISTING_WAIT_SECONDS = 240


def quoted(text):
    """Output of the runs quoted as it is shown, each line marked as a quote ("| "), so that no
    failure or report of theirs is taken for a fault of this check's own."""
    return "".join("    | " + line for line in text.splitlines(keepends=True))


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


def left_running(folder, file):
    """Whether the fault program's process whose pid is in the file still ran, or another took its
    place in the file a moment later (one that forks away writes its pid every 50 ms); each one
    found is killed."""
    found = False
    pid = None
    for _ in range(50):
        try:
            with open(os.path.join(folder, file)) as pids:
                latest = int(pids.read())
        except (OSError, ValueError):
            return found
        if latest == pid and not still_running(pid):
            return found
        found = found or pid is not None or still_running(latest)
        pid = latest
        time.sleep(0.2)
    return True


# The jobs of scripts/test.sh that a check starts: each one's command runs one test of the fault
# program, which leaves a process running, and ends with 3. The test, the file of its process's
# pid, and each line that the job names it by (its pid is the file's, or one of those it forked
# away from), with the signal it was ended by.
JOBS = [("RunFaultsAlone.LeavesAProcessInASessionOfItsOwn", "left-behind-session.pid", "SIGKILL"),
        ("RunFaultsAlone.LeavesAProcessThatForksAway", "left-behind-forking.pid", "SIG(?:TERM|KILL)")]


def start_job(source, faults, folder, test):
    """A job of scripts/test.sh (scripts/job.py) whose command leaves two processes running: one
    that ends by itself a moment later, and the one the fault program's test leaves."""
    os.mkdir(folder)
    command = ["/usr/bin/python3", "-I", "-S", os.path.join(source, "scripts/job.py"), os.path.join(folder, "left"),
               "/bin/sh", "-c", '(sleep 1 &); "$0" --gtest_filter="$1" >/dev/null; exit 3', faults, test]
    return subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def check_job(job, folder, test, pid_file, ended):
    """What the job named and ended, as scripts/test.sh reads it."""
    failures = []
    try:
        output = job.communicate(timeout=JOB_SECONDS)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        job.kill()
        output = job.communicate()[0].decode(errors="replace")
        failures.append("the job of %s did not end within %d s" % (test, JOB_SECONDS))
    try:
        with open(os.path.join(folder, pid_file)) as file:
            pid = int(file.read())
        with open(os.path.join(folder, "left")) as file:
            left = file.read()
    except (OSError, ValueError) as error:
        return failures + ["the job of %s: its process left behind, or its name, is not found (%s); the job said:\n%s"
                           % (test, error, quoted(output))]
    if job.returncode != 3:
        failures.append("the job of %s ended with %d, not its command's 3" % (test, job.returncode))
    form = r"(\d+) .*mox-run-faults --gtest_filter=%s \(ended by %s\)\n" % (re.escape(test), ended)
    # One it forked away from may be caught in its end, its command line already gone: it is named
    # by its name in brackets, as the kernel's threads are.
    ending = r"(\d+) \[mox-run-faults\] \(ended by %s\)\n" % ended
    lines = [re.fullmatch(form, line) for line in left.splitlines(keepends=True)]
    endings = [re.fullmatch(ending, line) for line in left.splitlines(keepends=True)]
    if not all(line or end for line, end in zip(lines, endings)) or \
            pid not in [int(line.group(1)) for line in lines if line]:
        failures.append("the job of %s named what it left running as:\n%s\nnot process %d (ended by %s) and none "
                        "but those it forked away from" % (test, quoted(left), pid, ended))
    if left_running(folder, pid_file):
        failures.append("the job of %s: its process left behind still ran after the job" % test)
    return failures


class Finishing:
    """A command started in a process group of its own, whose output a thread reads to its end and
    which keeps the seconds from its start to its end."""

    def __init__(self, command, environment):
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.output = self.errors = ""
        self.status = None
        self.seconds = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        output, errors = self.process.communicate()
        self.seconds = time.monotonic() - self.started
        self.output, self.errors, self.status = output, errors, self.process.returncode

    def wait(self, seconds):
        """Whether it ended within `seconds` of its start; if not, its group is killed (and its
        output read as far as it went)."""
        self.reader.join(max(0, self.started + seconds - time.monotonic()))
        if not self.reader.is_alive():
            return True
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.reader.join(30)
        return False


def main(cmake, ctest, source, faults, sanitizer):
    failures = []
    # Seconds are judged in the plain build only (above).
    times_judged = sanitizer == "none"
    folder = tempfile.mkdtemp(prefix="mox-run-verdicts-")
    try:
        listed = os.path.join(folder, "listed.cmake")

        def listing_command(output, limit):
            return [cmake, "-D", "EXECUTABLE=" + faults, "-D", "WORKING_DIRECTORY=" + folder, "-D", "OUTPUT=" + output,
                    "-D", "DISCOVERY_TIMEOUT=%d" % limit, "-P", os.path.join(source, "scripts/test-list.cmake")]

        def listing(output=listed, limit=60, **environment):
            return subprocess.run(listing_command(output, limit), env=dict(os.environ, **environment),
                                  capture_output=True, text=True, timeout=LISTING_SECONDS)

        for name in UNREADABLE:
            result = listing(MOX_RUN_FAULTS_NAME=name)
            if result.returncode == 0 or '"  %s"' % name not in result.stderr or os.path.exists(listed):
                failures.append("a test named %r: the listing ended with %d and said:\n%s"
                                % (name, result.returncode, quoted(result.stdout + result.stderr)))
        result = listing()
        if result.returncode != 0:
            failures.append("the listing failed (%d):\n%s"
                            % (result.returncode, quoted(result.stdout + result.stderr)))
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
                            % (result.returncode, quoted(result.stdout + result.stderr)))
        spinning = os.path.join(folder, "listed-spinning.cmake")
        result = listing(spinning, limit=1, MOX_RUN_FAULTS_START="spin")
        if result.returncode == 0 or "s of the processor" not in result.stderr or os.path.exists(spinning):
            failures.append("a listing that spins, of 1 s of the processor at most, ended with %d and said:\n%s"
                            % (result.returncode, quoted(result.stdout + result.stderr)))
        for environment in GOOGLETEST_ENVIRONMENT:
            listed_now = os.path.join(folder, "listed-now.cmake")
            result = listing(listed_now, **environment)
            with open(listed_now) as file:
                listed_now = file.read()
            if result.returncode != 0 or listed_now != listed_tests:
                failures.append("the listing with %s in the environment ended with %d and listed:\n%s\nnot:\n%s%s"
                                % (environment, result.returncode, listed_now, listed_tests,
                                   quoted(result.stdout + result.stderr)))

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
            for name, (_, seconds) in LEFT_BEHIND.items():
                wait = seconds + 30 if times_judged else LEFT_BEHIND_WAIT_SECONDS
                if wait > RUN_SECONDS:
                    file.write("set_tests_properties([==[%s]==] PROPERTIES TIMEOUT %d)\n" % (name, wait))
        # The jobs, and a listing that leaves a child holding its output, beside the runs.
        jobs = []
        for number, (test, pid_file, ended) in enumerate(JOBS):
            job_folder = os.path.join(folder, "job-%d" % number)
            jobs.append((start_job(source, faults, job_folder, test), job_folder, test, pid_file, ended))
        held = os.path.join(folder, "listed-held.cmake")
        # Its output is read as it comes, and the moment it ends kept, whatever the runs beside it
        # take (a wait for its end begun only after them would be one that had already run out).
        held_listing = Finishing(listing_command(held, 60), dict(os.environ, MOX_RUN_FAULTS_START="hold"))
        junit = os.path.join(folder, "junit.xml")
        # Every run with all of GoogleTest's variables in the environment: their verdicts are the
        # same.
        result = subprocess.run([ctest, "--test-dir", folder, "-j4", "--timeout", str(RUN_SECONDS),
                                 "--output-junit", junit],
                                env=dict(os.environ, **GOOGLETEST_ENVIRONMENT[-1]), capture_output=True, text=True,
                                timeout=300)
        print(quoted(result.stdout + result.stderr))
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
                                   "".join("\n  without %r" % text for text in missing), quoted(output)))
            if name in LEFT_BEHIND:
                pid_file, seconds = LEFT_BEHIND[name]
                if times_judged and float(run.get("time", "0")) > seconds:
                    failures.append("run %r took %s s" % (name, run.get("time")))
                if not os.path.exists(os.path.join(folder, pid_file)):
                    failures.append("run %r: its process left behind wrote no pid" % name)
                elif left_running(folder, pid_file):
                    failures.append("run %r: its process left behind still ran after the run" % name)
        unexpected = sorted(set(runs) - {name for name, _, _ in expected})
        if unexpected:
            failures.append("runs not expected: %s" % unexpected)
        for job in jobs:
            failures += check_job(*job)

        # A listing is bounded by its output's end as well as its program's: what the program left
        # holding its output is named and ended, and fails the listing (and the build).
        if not held_listing.wait(HELD_LISTING_WAIT_SECONDS):
            failures.append("a listing that leaves a child holding its output did not end within %d s"
                            % HELD_LISTING_WAIT_SECONDS)
        elif times_judged and held_listing.seconds > HELD_LISTING_SECONDS:
            failures.append("a listing that leaves a child holding its output took %.1f s, more than %d s"
                            % (held_listing.seconds, HELD_LISTING_SECONDS))
        output, errors = held_listing.output, held_listing.errors
        try:
            with open(os.path.join(folder, "listing-holder.pid")) as file:
                holder = int(file.read())
        except (OSError, ValueError) as error:
            failures.append("the listing's child that holds its output wrote no pid (%s)" % error)
        else:
            if (held_listing.status == 0 or os.path.exists(held)
                    or not re.search(r"^ *%d \(by SIG[A-Z]+\): .*mox-run-faults --gtest_list_tests" % holder, errors,
                                     re.MULTILINE)):
                failures.append("a listing that leaves a child (%d) holding its output ended with %s and said:\n%s"
                                % (holder, held_listing.status, quoted(output + errors)))
            if left_running(folder, "listing-holder.pid"):
                failures.append("the listing's child that holds its output, %d, still ran after the listing" % holder)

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
