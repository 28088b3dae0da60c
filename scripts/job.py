"""Runs one job of scripts/test.sh (a build, a leg of tests, the fuzz runs) and ends what it leaves
running.

    job.py LEFT COMMAND...
    job.py --stop-seconds

Runs COMMAND as its child and exits with its status (128 + the signal's number for a signal), as a
child subreaper (scripts/descendants.py): once the command has ended, every process it left
running, in any session or process group (a test's child that outlived it, a server of a test that
ctest's time-out ended, a daemon that a tool started) is named in the file LEFT, one
"pid command line" a line, and ended. A process already ending as the command ends (the X server,
told to end by xvfb-run as it ended) may do so first, as long as it works (a minute at most); one
idle a few seconds is ended then, SIGTERM first, then SIGKILL.
scripts/test.sh fails the job for what it names.
A SIGTERM, SIGINT or SIGHUP sent to this process (test.sh ending the job) is passed on to the
command, which may take STOP seconds to end (then it is killed); what it left is ended as before.
So a job told to stop ends within a bound, STOP + LIMIT + 2 PATIENCE seconds, which
"job.py --stop-seconds" prints: test.sh waits that long for its jobs, and a little more, before it
kills what is left of them, so that what they left is ended and named, not left running unnamed
(one in a session of its own is out of reach of test.sh's signals to a job's process group).
"""

import os
import select
import signal
import subprocess
import sys
import time

# The module beside this script (isolated mode, -I, leaves the script's folder out of the path);
# its compiled form is kept in scripts/__pycache__ (ignored by git), as each run would compile it.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import descendants  # noqa: E402

# Seconds a process may stay idle once the command ended, the longest one that works may take to end
# by itself, and the seconds one sent SIGTERM may take before SIGKILL.
GRACE = 5
LIMIT = 60
PATIENCE = 5
# Seconds the command may take to end once the job is told to stop.
STOP = 30


def main():
    if sys.argv[1:] == ["--stop-seconds"]:
        print(STOP + LIMIT + 2 * PATIENCE)
        return 0
    left_file = sys.argv[1]
    command = sys.argv[2:]
    descendants.become_subreaper()
    child = None
    stopped = None

    def pass_on(number, frame):
        nonlocal stopped
        if stopped is None:
            stopped = time.monotonic()
        if child is not None and child.returncode is None:
            try:
                os.kill(child.pid, number)
            except ProcessLookupError:
                pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, pass_on)
    # A signal's handler does not end a wait (it is taken up again): each signal also writes to a
    # pipe that the wait watches beside the command's end.
    woken, wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake)
    child = subprocess.Popen(command)
    if stopped is not None:
        child.terminate()
    ended = os.pidfd_open(child.pid)
    waiting = select.poll()
    waiting.register(ended, select.POLLIN)
    waiting.register(woken, select.POLLIN)
    while True:
        events = waiting.poll(None if stopped is None else max(0, stopped + STOP - time.monotonic()) * 1000)
        if any(fd == ended for fd, _ in events):
            break
        if any(fd == woken for fd, _ in events):
            os.read(woken, 512)
        if stopped is not None and time.monotonic() - stopped >= STOP:
            child.kill()
            break
    status = child.wait()
    os.close(ended)
    left = descendants.end_left_behind(GRACE, PATIENCE, LIMIT)
    if left:
        with open(left_file, "w") as file:
            for pid, command_line, by in left:
                file.write("%d %s (ended by %s)\n" % (pid, command_line, by))
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
