"""The processes that a command leaves running after it ended, found and ended by the process that
ran it (scripts/test-run.py for a run of tests, scripts/job.py for a leg of scripts/test.sh).

A process made a child subreaper (prctl PR_SET_CHILD_SUBREAPER) becomes the parent of each of its
descendants whose own parent ends: one that made a session or a process group of its own, or forked
twice to be rid of its parent, stays among its descendants, where no signal to a process group
would reach it. Once the command has ended, every descendant still running is one it left behind.
Only this process's own descendants are ever signalled.

That none is left is known from waitpid alone, when it answers that this process has no child
(ECHILD): every descendant has a line of parents up to a child of this one, and a child (running,
or ended and not yet reaped) is one until it is reaped. A reading of /proc is no such answer: one
whose parent ends just as the reading passes moves from its parent's children to this process's
own, and may be in neither list as they are read (a process that forks and lets its parent end,
over and over, is missed now and then). It is read again until waitpid says none is left.
"""

import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36
# Longest part of a command line named.
COMMAND_LENGTH = 200


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(error))


def children(pid):
    """The children of a process, those of each of its threads."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task), "rb") as file:
                found += [int(child) for child in file.read().split()]
        except (OSError, ValueError):
            pass
    return found


def state(pid):
    """A process's state letter (b"R", b"S", b"Z"...), None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def running(pid):
    """Whether a process still runs: not gone, nor ended and waiting to be reaped. A process whose
    first thread ended shows as ended while its other threads still run (as they end with it, for
    one, which may take seconds on a busy machine), and still holds all it had open."""
    letter = state(pid)
    if letter is None:
        return False
    if letter not in (b"Z", b"X"):
        return True
    try:
        return len(os.listdir("/proc/%d/task" % pid)) > 1
    except OSError:
        return False


def running_descendants():
    """This process's descendants that still run, parents before their children."""
    found = []
    queue = children(os.getpid())
    while queue:
        pid = queue.pop(0)
        if running(pid):
            found.append(pid)
        queue += children(pid)
    return found


def command_line(pid):
    """A process's command line, or its name in brackets where it has none (a kernel's thread)."""
    command = b""
    try:
        # A thread that still runs has it where the first thread ended.
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/cmdline" % (pid, task), "rb") as file:
                command = file.read().rstrip(b"\0").replace(b"\0", b" ")
            if command:
                break
        if not command:
            with open("/proc/%d/comm" % pid, "rb") as file:
                command = b"[" + file.read().strip() + b"]"
    except OSError:
        return "(gone)"
    text = command.decode(errors="replace")
    return text if len(text) <= COMMAND_LENGTH else text[: COMMAND_LENGTH - 3] + "..."


def reap():
    """Takes the status of every child that ended (a descendant whose parent ended is a child).
    Returns whether any child is left, and so any descendant."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def activity(pids):
    """What the threads of those processes are doing: each thread's processor time so far (clock
    ticks, user and system), and whether any of them runs, waits for a processor or waits on the
    disk (state R or D)."""
    ticks = {}
    busy = False
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task), "rb") as file:
                    fields = file.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            try:
                ticks[(pid, task)] = int(fields[11]) + int(fields[12])
            except (IndexError, ValueError):
                continue
            busy = busy or fields[0] in (b"R", b"D")
    return ticks, busy


def end_left_behind(grace, patience, limit, pause=time.sleep):
    """Ends what this process's descendants left running: those still running once they have been
    idle `grace` seconds, or once `limit` seconds have passed, are sent SIGTERM, and each that still
    runs `patience` seconds later SIGKILL, also one that appeared meanwhile. Idle is the state of
    one left behind: no thread of them has taken processor time, waited for a processor or on the
    disk (one that appeared since the last look is judged by the same, from none taken). One
    already ending as its command ended (a web engine's process told by the end of its connection,
    an X server told to end) works until it is gone, however long the processors it shares keep it
    waiting; one left behind that keeps working is ended at `limit`. It looks for them as long as
    waitpid says that any is left, within those bounds. Returns what was left, as (pid, command
    line, the last signal it was sent), in the order found; a descendant still there at the end
    that no reading found is one more, as (0, a text that says so, "none").
    `pause(seconds)` is how it waits (its caller may read output meanwhile); every wait is bounded."""

    def look():
        """The descendants found running, and whether any is left (found or not)."""
        remains = reap()
        return (running_descendants() if remains else []), remains

    start = time.monotonic()
    running, remain = look()
    idle_since = looked = start
    ticks, busy = activity(running)
    while remain:
        now = time.monotonic()
        if now - start >= limit or now - idle_since >= grace:
            break
        pause(0.02)
        running, remain = look()
        # A look at every thread of them costs a read each: a few a second are enough.
        now = time.monotonic()
        if running and now - looked >= 0.25:
            looked = now
            latest, busy = activity(running)
            if busy or any(latest[task] > ticks.get(task, 0) for task in latest):
                idle_since = now
            ticks = latest
    left = {}
    sent = {}
    for number in (signal.SIGTERM, signal.SIGKILL):
        deadline = time.monotonic() + patience
        while remain:
            for pid in running:
                if sent.get(pid) != number:
                    left.setdefault(pid, command_line(pid))
                    sent[pid] = number
                    try:
                        os.kill(pid, number)
                    except ProcessLookupError:
                        pass
            if time.monotonic() >= deadline:
                break
            pause(0.02)
            running, remain = look()
    ended = [(pid, command, sent[pid].name) for pid, command in left.items()]
    if reap() and not ended:
        ended.append((0, "(a descendant that no reading of /proc found)", "none"))
    return ended
