"""What every part of the benchmark shares."""

import os
import sys

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(BENCH)

PAGE_PATH = "/index.html"          # the file name every peer maps to the page
PICTURE_PATH = "/screenshot.png"
ASSETS = {"page": PAGE_PATH, "picture": PICTURE_PATH}
ALL_SERVERS = ["ours", "nginx", "nginx-shm", "lighttpd", "busybox", "python", "limit", "limit-sf", "limit-pc"]
# Run only when asked for (--servers): our program with every body by the gather
# send, beside its own choice, to measure one way against the other.
EXTRA_SERVERS = ["ours-gather"]

# Where nginx-shm serves its copy of the files from: tmpfs, shared memory, whose
# pages are what a memfd's are.  Against nginx from disk (the page cache of a real
# file system), it shows what the body's source alone costs on this machine.
SHM_DIR = "/dev/shm"

# The minimal loops of bench/limit.c: the body copied by one writev, or handed
# over by sendfile from a memfd or from the file's page cache.  Each row is
# judged against the best.
LIMITS = ["limit", "limit-sf", "limit-pc"]

# CPU sets for --pin: the server on one core, wrk on others, so that a
# round does not hinge on where the scheduler happened to put each of them.
PIN = {}


def pinned(role):
    cpus = PIN.get(role)
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def log(*args):
    print("bench:", *args, file=sys.stderr, flush=True)


class Failure(Exception):
    pass
