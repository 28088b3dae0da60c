"""Runs one job of scripts/test.sh (a build, a leg of tests, the fuzz runs) and ends what it leaves
running.

    job.py LEFT COMMAND...

Runs COMMAND as its child and exits with its status (128 + the signal's number for a signal), as a
child subreaper (scripts/descendants.py): once the command has ended, every process it left
running, in any session or process group (a test's child that outlived it, a server of a test that
ctest's time-out ended, a daemon that a tool started) is named in the file LEFT, one
"pid command line" a line, and ended. A process already ending as the command ends (the X server,
told to end by xvfb-run as it ended) may do so first, as long as it works (a minute at most); one
idle a few seconds is ended then, SIGTERM first, then SIGKILL.
scripts/test.sh fails the job for what it names.
A SIGTERM, SIGINT or SIGHUP sent to this process (test.sh ending the job) is passed on to the
command, which it waits for as before.
"""

import os
import signal
import subprocess
import sys

# The module beside this script (isolated mode, -I, leaves the script's folder out of the path);
# its compiled form is kept in scripts/__pycache__ (ignored by git), as each run would compile it.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import descendants  # noqa: E402

# Seconds a process may stay idle once the command ended, the longest one that works may take to end
# by itself, and the seconds one sent SIGTERM may take before SIGKILL.
GRACE = 5
LIMIT = 60
PATIENCE = 5


def main():
    left_file = sys.argv[1]
    command = sys.argv[2:]
    descendants.become_subreaper()
    child = None

    def pass_on(number, frame):
        if child is not None and child.returncode is None:
            try:
                os.kill(child.pid, number)
            except ProcessLookupError:
                pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, pass_on)
    child = subprocess.Popen(command)
    status = child.wait()
    left = descendants.end_left_behind(GRACE, PATIENCE, LIMIT)
    if left:
        with open(left_file, "w") as file:
            for pid, command_line, ended in left:
                file.write("%d %s (ended by %s)\n" % (pid, command_line, ended))
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
