"""What the report says about the run: the machine, the tools' versions and
the commit benchmarked."""

import datetime
import platform
import re
import shlex
import subprocess
import sys

from .common import PIN, REPO, SHM_DIR


def tool_version(cmd, pattern=None):
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        text = (p.stdout + p.stderr).strip()
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    line = text.splitlines()[0] if text else "?"
    if pattern:
        m = re.search(pattern, text)
        return m.group(1) if m else line
    return line


def tree_id(rev):
    """The commit benchmarked, and whether the work tree differed from it."""
    r = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", rev or "HEAD"],
                       capture_output=True, text=True)
    if r.returncode:
        return "?"
    if rev:
        return r.stdout.strip()
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "server", "platform",
                            "launcher", "page"], capture_output=True, text=True).stdout.strip()
    return r.stdout.strip() + (" with uncommitted changes" if dirty else "")


def peer_versions(servers, python):
    cc = tool_version(["cc", "--version"], r"(gcc.*?\) \S+|clang version \S+)")
    versions = {}
    for name in servers:
        if name == "nginx":
            versions["nginx"] = tool_version(["nginx", "-v"], r"nginx/(\S+)") + \
                " (1 worker, sendfile, tcp_nopush, keep-alive off, access log off)"
        elif name == "nginx-shm":
            versions["nginx-shm"] = "the same nginx serving a copy of the files from tmpfs (%s)" % SHM_DIR
        elif name == "lighttpd":
            versions["lighttpd"] = tool_version(["lighttpd", "-v"], r"lighttpd/(\S+)") + " (keep-alive off)"
        elif name == "busybox":
            versions["busybox httpd"] = tool_version(["busybox"], r"BusyBox v(\S+)")
        elif name == "python":
            versions["python http.server"] = tool_version([python, "--version"], r"Python (\S+)")
        elif name == "limit":
            versions["limit"] = "bench/limit.c (one writev of header and body), %s -O2" % cc
        elif name == "limit-sf":
            versions["limit-sf"] = ("bench/limit.c --sendfile (header with MSG_MORE, body by sendfile "
                                    "from a sealed memfd), %s -O2" % cc)
        elif name == "limit-pc":
            versions["limit-pc"] = ("bench/limit.c --sendfile-file (header with MSG_MORE, body by sendfile "
                                    "from the file, in the page cache), %s -O2" % cc)
        elif name == "ours-gather":
            versions["ours-gather"] = "our program with QUENLARK_BODY_SOURCE=memory (every body by the gather send)"
    return versions


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            m = re.search(r"model name\s*:\s*(.*)", f.read())
            return m.group(1).strip() if m else platform.processor()
    except OSError:
        return "?"


def describe(a, servers, tools, threads, cores, page, picture, asset_note):
    """The run's facts, for results.md and results.json."""
    pin = ""
    if PIN:
        pin = "; each server pinned to CPU %s, wrk to CPUs %s" % (
            ",".join(map(str, sorted(PIN["server"]))), ",".join(map(str, sorted(PIN["wrk"]))))
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpu": cpu_name(), "cores": cores, "kernel": "Linux " + platform.release(),
        "rounds": a.rounds, "duration": a.duration,
        "wrk": tool_version(["wrk", "-v"], r"wrk (\S+)"),
        "threads_note": "1 thread at 1 connection, %d at more%s" % (threads, pin),
        "page_bytes": len(page), "picture_bytes": len(picture), "asset_note": asset_note,
        "versions": peer_versions(servers, tools["python"]),
        "command": " ".join(["bench/run"] + [shlex.quote(x) for x in sys.argv[1:]]),
        "tree": tree_id(a.rev), "startup_runs": a.startup_runs, "smoke": a.smoke,
    }
