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

A run's processes are more than the test's own: children it started or forked, which may end
without a status that anyone judges, and the test process itself after GoogleTest wrote its report
(a global object's destructor). So the run also fails when any line of its output holds GoogleTest's
line of a failure or a sanitizer's report, in one of these forms (PID, LINE and COLUMN numbers,
NAME letters):
    FILE:LINE: Failure                  at the line's end, as "unknown file: Failure"
    [  FAILED  ]
    ==PID==ERROR: NAMESanitizer:        AddressSanitizer, LeakSanitizer, MemorySanitizer...
    ==PID==WARNING: MemorySanitizer:
    NAMESanitizer:DEADLYSIGNAL
    WARNING: ThreadSanitizer:
    SUMMARY: NAMESanitizer:
    :LINE:COLUMN: runtime error:        UndefinedBehaviorSanitizer's, after its FILE
Such a form is found anywhere in a line, not only at its start: a process's line may follow what
another process wrote of a line without its end (a forked child's failure after the partial line it
inherited unflushed from its parent, whatever that began with). A line that quotes such text is
none: a quote is marked by "| " at the line's start, after spaces or tabs if any
("  | ==1==ERROR: ..."), and a test that prints what another process wrote marks each line of it
so, a whole line at a time (MoxDisplayClientTesting::SanitizerReport judges a client's output by
the same rules). And it fails when a process of it still runs once the test process has ended:
the runner is made a child subreaper, so that every descendant of the test process comes back to
it when its parent ends, whatever session or process group it made. One that is ending (a web
engine's process, told by the end of its connection) may take as long as the machine's load makes
it, while it works; one that still runs once it has been idle a few seconds (no processor time
taken or waited for), or a minute after the test process ended, is named (pid and command line)
and ended, SIGTERM first, then SIGKILL. None is left only once waitpid says the runner has no child,
not when a reading of /proc finds none (one that forks and lets its parent end moves as it is read).
No wait of the runner's is for a process that may never end: output that a process left behind keeps
open is read only until then.

GoogleTest's variables in the environment (GTEST_*, and those it reads in Bazel's place) are left
out of the test process's environment: each would make the run differ from the one ctest asked
for (other tests or no tests, a filter, shards, repeats, a shuffled order, a brief or coloured
output whose lines are not read, a report written elsewhere).
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

# The module beside this script (isolated mode, -I, leaves the script's folder out of the path);
# its compiled form is kept in scripts/__pycache__ (ignored by git), as each run would compile it.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import descendants  # noqa: E402

SKIPPED = 77
# The line with which GoogleTest begins a test.
BEGAN = b"[ RUN      ] "
# A failure of GoogleTest's or a sanitizer's report, anywhere in a line; one at a line's end is
# followed by the line's end, never by the end of the text read so far.
FAULT = re.compile(
    rb":\d+: Failure(?=\r?\n)"
    rb"|unknown file: Failure(?=\r?\n)"
    rb"|\[  FAILED  \] "
    rb"|==\d+==(?:ERROR: [A-Za-z]+Sanitizer:|WARNING: MemorySanitizer:)"
    rb"|(?<=[A-Za-z])Sanitizer:DEADLYSIGNAL"
    rb"|WARNING: ThreadSanitizer:"
    rb"|SUMMARY: [A-Za-z]+Sanitizer:"
    rb"|:\d+:\d+: runtime error: ")
# A word of each of those forms: the text is searched only where one of them is (most has none).
FAULT_WORDS = (b"Failure", b"[  FAILED  ] ", b"Sanitizer", b"runtime error: ")
# A line that quotes what another process wrote: "| " at its start, after spaces or tabs if any.
QUOTE = re.compile(rb"[ \t]*\| ")
# The process that a sanitizer's report names: "==PID==" where its line begins, or ThreadSanitizer's
# "(pid=PID)".
REPORTER = re.compile(rb"^==(\d+)==|\(pid=(\d+)\)")
# Bytes of a line without its end that are kept once it is longer than a line of GoogleTest's or a
# sanitizer's: its end, which a form may go on from.
LONG_LINE = 65536
LINE_END_KEPT = 256
# Bytes of a line of a fault named: at most NAMED_BEFORE before the fault's start, NAMED_LENGTH in all.
NAMED_BEFORE = 80
NAMED_LENGTH = 300
# Lines of faults named in the verdict.
FAULTS_NAMED = 3
# Seconds that the test process's descendants may stay idle once it ended, the longest they may
# take to end by themselves while they work, and the seconds one sent SIGTERM may take before
# SIGKILL.
GRACE = 5
LIMIT = 60
PATIENCE = 3
# Seconds the runner reads output that no process of the run holds any more (one outside the run,
# given the pipe by a process of it).
OUTPUT_AFTER = 1
# GoogleTest's variables of the environment: GoogleTest 1.12 reads a GTEST_ variable for each of
# its flags (GTEST_FILTER, GTEST_REPEAT, GTEST_FLAGFILE...), GTEST_SHARD_INDEX, GTEST_TOTAL_SHARDS
# and GTEST_SHARD_STATUS_FILE, and in Bazel's place TESTBRIDGE_TEST_ONLY (a filter),
# TESTBRIDGE_TEST_RUNNER_FAIL_FAST, XML_OUTPUT_FILE and TEST_PREMATURE_EXIT_FILE (the run sets
# its own). Bazel's names of the same (TEST_SHARD_INDEX...), which GoogleTest 1.12 does not read,
# go as well.
GOOGLETEST_PREFIXES = (b"GTEST_", b"TESTBRIDGE_")
GOOGLETEST_VARIABLES = {b"XML_OUTPUT_FILE", b"TEST_PREMATURE_EXIT_FILE", b"TEST_SHARD_INDEX", b"TEST_TOTAL_SHARDS",
                        b"TEST_SHARD_STATUS_FILE", b"TEST_WARNINGS_OUTPUT_FILE"}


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


class Output:
    """The run's output, passed on as it comes; the tests it began, and its lines of faults."""

    def __init__(self, test_process):
        self.test_process = test_process
        self.began = []
        # The first lines of faults named (each with the process a report names), and how many
        # lines of faults there were.
        self.faults = []
        self.fault_count = 0
        # The line that no line end closed yet, and whether a fault was already counted in it.
        self.line = b""
        self.line_counted = False

    def search(self, text, counted):
        """Counts the lines of `text` (whole lines, or one that no end closed yet) that hold a
        fault and are no quote, one fault a line; the first line is passed over where `counted`.
        Returns whether its last line holds one."""
        last = -1
        for fault in FAULT.finditer(text):
            start = text.rfind(b"\n", 0, fault.start()) + 1
            if start == last or (start == 0 and counted) or QUOTE.match(text, start):
                continue
            last = start
            self.fault_count += 1
            if len(self.faults) < FAULTS_NAMED:
                end = text.find(b"\n", fault.start())
                end = len(text) if end < 0 else end
                begin = max(start, fault.start() - NAMED_BEFORE)
                named = (b"..." if begin > start else b"") + text[begin : min(end, begin + NAMED_LENGTH)].rstrip(b"\r")
                reporter = REPORTER.search(text[fault.start() : end])
                self.faults.append((named, int(reporter.group(1) or reporter.group(2)) if reporter else None))
        return last >= 0 and text.find(b"\n", last) < 0

    def take(self, chunk):
        output = sys.stdout.buffer
        output.write(chunk)
        output.flush()
        text = self.line + chunk
        end = text.rfind(b"\n") + 1
        lines, self.line = text[:end], text[end:]
        if BEGAN in lines:
            self.began += [line[len(BEGAN) :].strip() for line in lines.split(b"\n") if line.startswith(BEGAN)]
        if lines:
            if any(word in lines for word in FAULT_WORDS):
                self.search(lines, self.line_counted)
            self.line_counted = False
        if len(self.line) > LONG_LINE:
            # A line this long is no line of GoogleTest's or a sanitizer's, but one may go on from
            # it: what it holds is searched now, and only whether it is a quote and its end kept.
            if not self.line_counted and any(word in self.line for word in FAULT_WORDS):
                self.line_counted = self.search(self.line, False)
            self.line = (b"| " if QUOTE.match(self.line) else b"-") + self.line[-LINE_END_KEPT:]

    def finish(self):
        """Takes a last line that no line end closed."""
        if self.line:
            self.take(b"\n")

    def named_faults(self):
        """The lines of faults as the verdict names them: the first few, each with the process
        that a sanitizer's report names, and how many others."""
        named = []
        for fault, pid in self.faults:
            text = '"%s"' % fault.decode(errors="replace")
            if pid is not None:
                text += " (process %d, %s)" % (pid, "the test's" if pid == self.test_process else "not the test's")
            named.append(text)
        more = self.fault_count - len(self.faults)
        return "; ".join(named) + (" and %d more" % more if more > 0 else "")


def run(command, environment):
    """Runs the tests' process with both its output streams on one pipe, passed on as they come and
    in their order, then ends what it left running. Returns its status, its output (the tests it
    began, its lines of faults), what it left running (descendants.end_left_behind) and whether a
    process that is none of the run's still held the pipe."""
    child = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = Output(child.pid)
    pipe = child.stdout.fileno()
    ended = os.pidfd_open(child.pid)
    waiting = select.poll()
    waiting.register(pipe, select.POLLIN)
    waiting.register(ended, select.POLLIN)
    reading = True

    def read(events):
        """Takes what the pipe has, if `events` say it has something; notes when it is closed by
        every process that held it."""
        nonlocal reading
        if any(fd == pipe for fd, _ in events):
            chunk = os.read(pipe, 65536)
            if chunk:
                output.take(chunk)
            else:
                waiting.unregister(pipe)
                reading = False

    # Until the test process has ended.
    while True:
        events = waiting.poll()
        read(events)
        if any(fd == ended for fd, _ in events):
            break
    status = child.wait()
    waiting.unregister(ended)
    os.close(ended)

    # What the pipe still holds; what the test process's descendants write while they end (or
    # are ended), as long as they hold the pipe; and what a process outside the run writes, for a
    # short while.
    def pause(seconds):
        if reading:
            read(waiting.poll(seconds * 1000))
        else:
            time.sleep(seconds)

    left = descendants.end_left_behind(GRACE, PATIENCE, LIMIT, pause)
    deadline = time.monotonic() + OUTPUT_AFTER
    while reading and time.monotonic() < deadline:
        read(waiting.poll(max(0, deadline - time.monotonic()) * 1000))
    child.stdout.close()
    output.finish()
    return status, output, left, reading


def main():
    executable = sys.argv[1]
    tests = [os.fsencode(test) for test in sys.argv[2:]]
    # An interrupt reaches the tests' process too (one process group); the runner stays to judge
    # it. A handler of our own, unlike an ignored signal, is not inherited across exec.
    signal.signal(signal.SIGINT, lambda number, frame: None)
    descendants.become_subreaper()
    faults = []
    results = {}
    with tempfile.TemporaryDirectory(prefix="mox-run-") as folder:
        report = os.path.join(folder, "report.json")
        premature = os.path.join(folder, "premature-exit")
        environment = {name: value for name, value in os.environb.items()
                       if not name.startswith(GOOGLETEST_PREFIXES) and name not in GOOGLETEST_VARIABLES}
        environment[b"TEST_PREMATURE_EXIT_FILE"] = os.fsencode(premature)
        command = [executable, b"--gtest_filter=" + b":".join(tests), "--gtest_output=json:" + report]
        try:
            status, output, left, held = run(command, environment)
        except OSError as error:
            print("Run failed: %s could not be started (%s)." % (executable, error.strerror), flush=True)
            return 1
        began = output.began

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
    if output.fault_count:
        faults.append("output lines of a failure or a sanitizer's report: " + output.named_faults())
    if left:
        faults.append("%d %s left running after the test process ended, now ended: %s"
                      % (len(left), "process" if len(left) == 1 else "processes",
                         "; ".join("%d (by %s): %s" % (pid, ended, command) for pid, command, ended in left)))
    if held:
        faults.append("a process that is none of the run's still held its output %d s after the run ended"
                      % OUTPUT_AFTER)
    if faults:
        print("Run failed: " + "; ".join(faults) + ".", flush=True)
        return 1
    if all(outcome == "skipped" for outcome in outcomes.values()):
        print("Run skipped: every test of it was skipped.", flush=True)
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
