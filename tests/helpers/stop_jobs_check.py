#!/usr/bin/python3
"""Interrupts a run of jobs as scripts/test.sh runs them (scripts/jobs.sh, with test.sh's traps) while
a job's command has left a process working in a session of its own, and checks that the stop ends
that process and names it under the stopped leg.

  stop_jobs_check.py SOURCE_DIR

The job's process group, which the stop signals, does not hold that process; only the job's own
ending of what its command left (scripts/job.py) reaches it, and job.py lets one that works run a
minute before it ends it. So the stop takes a minute, and must wait for the job that long.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# A process in a session of its own that works a little (a hundredth of a second in each tenth,
# as a process still ending does) until it is ended, or for 150 s; its pid in the file named.
WORKER = """
import os, sys, time
os.setsid()
with open(sys.argv[1] + ".new", "w") as file:
    file.write("%d\\n" % os.getpid())
os.rename(sys.argv[1] + ".new", sys.argv[1])
end = time.monotonic() + 150
while time.monotonic() < end:
    burst = time.monotonic() + 0.01
    while time.monotonic() < burst:
        pass
    time.sleep(0.09)
"""

# A run of one leg, "plain tests", as scripts/test.sh runs it: the job's command starts the worker
# and waits, as a leg's tests would, until the run is interrupted.
DRIVER = """
set -euo pipefail
cd "$1"
run=$2
order=("plain tests")
source scripts/jobs.sh
trap stopping EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_job "plain tests" 0 /bin/sh -c '/usr/bin/python3 "$0" "$1" & exec sleep 600' "$3" "$4"
echo "== plain tests started"
wait "${!job_names[@]}"
"""


def running(pid):
    """Whether the process still runs (ended and not yet reaped is not running); it is killed."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as file:
            state = file.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    if state in (b"Z", b"X"):
        return False
    os.kill(pid, signal.SIGKILL)
    return True


def main(source):
    failures = []
    stop_seconds = int(subprocess.run(["/usr/bin/python3", "-I", "-S", os.path.join(source, "scripts/job.py"),
                                       "--stop-seconds"], capture_output=True, text=True, check=True).stdout)
    # The driver's own wait beyond the job's bound (scripts/jobs.sh waits 20 s more), and a margin.
    bound = stop_seconds + 60
    with tempfile.TemporaryDirectory(prefix="mox-stop-jobs-") as folder:
        run = os.path.join(folder, "run")
        os.mkdir(run)
        pid_file = os.path.join(folder, "worker.pid")
        worker_file = os.path.join(folder, "worker.py")
        with open(worker_file, "w") as file:
            file.write(WORKER)
        driver = subprocess.Popen(["/bin/bash", "-c", DRIVER, "driver", source, run, worker_file, pid_file],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  start_new_session=True)
        worker = None
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(pid_file) and time.monotonic() < deadline and driver.poll() is None:
                time.sleep(0.05)
            with open(pid_file) as file:
                worker = int(file.read())
        except (OSError, ValueError) as error:
            failures.append("the job's worker wrote no pid within 60 s (%s)" % error)
        # Interrupted as a terminal's ^C interrupts scripts/test.sh: its process group.
        os.killpg(driver.pid, signal.SIGINT)
        interrupted = time.monotonic()
        try:
            output = driver.communicate(timeout=bound)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            os.killpg(driver.pid, signal.SIGKILL)
            output = driver.communicate()[0].decode(errors="replace")
            failures.append("the interrupted run did not end within %d s" % bound)
        took = time.monotonic() - interrupted
        quoted = "".join("    | " + line for line in output.splitlines(keepends=True))
        if driver.returncode != 130:
            failures.append("the interrupted run ended with %d, not 130" % driver.returncode)
        if worker is not None:
            named = re.search(r"^== stopped: plain tests\n(?:.*\n)*== plain tests left these running, now ended:\n"
                              r"%d .*python3 .*worker\.py .* \(ended by SIG(?:TERM|KILL)\)\n(?:.*\n)*"
                              r"   plain tests +stopped" % worker, output, re.MULTILINE)
            if not named:
                failures.append("the stopped leg did not name its job's worker, %d, as ended" % worker)
            if running(worker):
                failures.append("the job's worker, %d, still ran after the interrupted run ended" % worker)
        if failures:
            failures.append("the interrupted run ended %.1f s after the interrupt and said:\n%s" % (took, quoted))
        else:
            print("the interrupted run ended %.1f s after the interrupt and said:\n%s" % (took, quoted))
    return failures


if __name__ == "__main__":
    found = main(*sys.argv[1:])
    for failure in found:
        print("FAILED: " + failure)
    sys.exit(1 if found else 0)
