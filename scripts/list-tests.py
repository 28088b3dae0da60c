"""Lists the tests of a GoogleTest executable for scripts/test-list.cmake, and ends what the listing
left running.

    list-tests.py PROCESSOR_SECONDS CLOCK_SECONDS EXECUTABLE

Runs "EXECUTABLE --gtest_list_tests" with at most PROCESSOR_SECONDS of the processor (ulimit -t) and
CLOCK_SECONDS by the clock (it is killed then), and passes its standard output and error on as they
come. A listing is bounded by its output's end as well as by its program's: a process that the
program left running may hold its output for as long as it runs, and the listing does not wait for
it. This process is a child subreaper, as scripts/test-run.py is for a run of tests
(scripts/descendants.py): once the program has ended, what it left running is named and ended as a
run's is, and output that a process outside it still holds is read for a moment only. Exits with
the program's status (128 + the signal's number for a signal), or with 1 where the program was
killed at its clock bound, left a process running or a process outside it held its output, with a
line on standard error for each.
"""

import os
import select
import signal
import subprocess
import sys
import time

# The module beside this script (isolated mode, -I, leaves the script's folder out of the path);
# its compiled form is kept in scripts/__pycache__ (ignored by git).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import descendants  # noqa: E402

# As a run of tests (scripts/test-run.py): the seconds a process left behind may stay idle, the
# longest one that works may take to end by itself, and the seconds one sent SIGTERM may take
# before SIGKILL; the seconds output is read that no process of the listing holds any more.
GRACE = 5
LIMIT = 60
PATIENCE = 3
OUTPUT_AFTER = 1


def main():
    processor, clock, executable = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    descendants.become_subreaper()
    child = subprocess.Popen(["/bin/sh", "-c", 'ulimit -t "$1" && exec "$0" --gtest_list_tests', executable,
                              str(processor)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    faults = []
    streams = {child.stdout.fileno(): sys.stdout.buffer, child.stderr.fileno(): sys.stderr.buffer}
    ended = os.pidfd_open(child.pid)
    waiting = select.poll()
    for pipe in streams:
        waiting.register(pipe, select.POLLIN)
    waiting.register(ended, select.POLLIN)

    def read(events):
        """Passes on what the pipes have; forgets each one that every process holding it closed."""
        for fd, _ in events:
            if fd in streams:
                chunk = os.read(fd, 65536)
                if chunk:
                    streams[fd].write(chunk)
                    streams[fd].flush()
                else:
                    waiting.unregister(fd)
                    del streams[fd]

    deadline = time.monotonic() + clock
    while True:
        events = waiting.poll(None if deadline is None else max(0, deadline - time.monotonic()) * 1000)
        read(events)
        if any(fd == ended for fd, _ in events):
            break
        if deadline is not None and time.monotonic() >= deadline:
            faults.append("the listing still ran after %g s, and was killed" % clock)
            child.kill()
            deadline = None
    status = child.wait()
    waiting.unregister(ended)
    os.close(ended)

    def pause(seconds):
        if streams:
            read(waiting.poll(seconds * 1000))
        else:
            time.sleep(seconds)

    left = descendants.end_left_behind(GRACE, PATIENCE, LIMIT, pause)
    after = time.monotonic() + OUTPUT_AFTER
    while streams and time.monotonic() < after:
        read(waiting.poll(max(0, after - time.monotonic()) * 1000))
    if left:
        faults.append("it left %d %s running, now ended:\n%s"
                      % (len(left), "process" if len(left) == 1 else "processes",
                         "\n".join("  %d (by %s): %s" % (pid, ended, command) for pid, command, ended in left)))
    if streams:
        faults.append("a process that is none of the listing's still held its output %d s after it ended"
                      % OUTPUT_AFTER)
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = str(-status)
        faults.append("the listing was ended by signal %s" % name)
    for fault in faults:
        sys.stderr.write("Listing %s: %s\n" % (executable, fault))
    sys.stderr.flush()
    if status != 0:
        return status if status > 0 else 128 - status
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
