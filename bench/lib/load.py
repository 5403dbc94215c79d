"""Load: wrk runs with "Connection: close" (a new connection per request, as
the player's browser makes them), the interleaved rounds over every server,
and the start-up timing."""

import os
import re
import signal
import subprocess
import threading
import time

from .common import ASSETS, PIN, Failure, log, pinned
from .servers import CPU_PARTIAL, free_port
from .units import fmt_cpu_us, fmt_us

# Servers that run one thread in one process.
ONE_THREAD = ("ours", "limit", "lighttpd")

WRK_LINE = re.compile(r"BENCH (.*)")
WRK_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrk-report.lua")


def wrk_threads(cores, asked):
    """wrk's threads at more than one connection: enough to load the server,
    few enough to leave it a core of its own."""
    if asked:
        return asked
    if cores <= 2:
        return 1
    return max(1, min(4, (cores - 1) // 2))


def plan_pins(threads):
    """The server on the last core we may use, wrk on the ones before it."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < threads + 2:
        log("too few cores to pin; running unpinned")
        return
    PIN["server"] = {cpus[-1]}
    PIN["wrk"] = set(cpus[-1 - threads:-1])


def run_wrk(url, conns, threads, duration):
    """wrk for `duration` seconds (fractions allowed): its own -d is the outer
    bound, and SIGINT ends it on time with the elapsed time in its figures."""
    cmd = ["wrk", "-t", str(threads), "-c", str(conns), "-d", "%ds" % (int(duration) + 10),
           "--latency", "--timeout", "5s", "-H", "Connection: close", "-s", WRK_SCRIPT, url]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         preexec_fn=pinned("wrk"))
    time.sleep(duration)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    m = WRK_LINE.search(out)
    if not m:
        raise Failure("wrk gave no figures: %s %s" % (out[-300:], err[-300:]))
    r = {k: float(v) for k, v in (kv.split("=") for kv in m.group(1).split())}
    r["rps"] = r["requests"] / (r["duration_us"] / 1e6) if r["duration_us"] else 0.0
    r["errors"] = int(r["connect"] + r["read"] + r["write"] + r["status"] + r["timeout"])
    return r


def sample_rss(server, stop_event):
    while not stop_event.wait(0.05):
        server.rss_peak_kb = max(server.rss_peak_kb, server.rss_kb())


def load_once(srv, asset, conns, threads, duration):
    """One wrk run against one server, with its peak memory sampled and its
    CPU time per request: what its processes spent in user and system mode
    during the run, divided by the requests wrk saw answered."""
    url = "http://127.0.0.1:%d%s" % (srv.port, ASSETS[asset])
    stop = threading.Event()
    sampler = threading.Thread(target=sample_rss, args=(srv, stop), daemon=True)
    sampler.start()
    cpu_before = srv.cpu_seconds()
    try:
        r = run_wrk(url, conns, threads, duration)
    finally:
        stop.set()
        sampler.join()
    cpu = srv.cpu_seconds() - cpu_before
    r["cpu_us"] = cpu * 1e6 / r["requests"] if r["requests"] else 0.0
    return r


def check_run(srv, asset, conns, r, want, failures):
    """What one run says is wrong: short answers, none at all, a connection
    our own server left unanswered, CPU time that cannot be, a server that
    died."""
    where = "%s %s c%d" % (srv.name, asset, conns)
    # wrk counts every byte read: whole answers average to the answer's size;
    # fewer bytes mean cut-off answers.
    if r["requests"]:
        got = r["bytes"] / r["requests"]
        if got < want * 0.99:
            r["short"] = 1
            failures.append("%s: %.0f bytes per answer, want %d" % (where, got, want))
    else:
        failures.append("%s: no answers" % where)
    # Our own server must answer every connection; a peer's errors are its
    # own affair and only reported.
    if r["errors"] and srv.name.startswith("ours"):
        failures.append("%s: %d connections got no whole answer (wrk: connect %d, read %d, "
                        "write %d, timeout %d)" % (where, r["errors"], r["connect"], r["read"],
                                                   r["write"], r["timeout"]))
    # A one-thread server can spend at most the run's time on a core: more,
    # or none at all, means its CPU time was misread. Where only a part can be
    # counted (busybox's listening process), that part may stay under one clock
    # tick in a short run.
    if r["requests"] and not r["cpu_us"] and srv.name not in CPU_PARTIAL:
        failures.append("%s: no CPU time counted" % where)
    if srv.name.startswith(ONE_THREAD) and r["cpu_us"] * r["rps"] > 1.2e6:
        failures.append("%s: %.0f µs of CPU per request at %.0f req/s is more than one core"
                        % (where, r["cpu_us"], r["rps"]))
    if srv.proc.poll() is not None:
        failures.append("%s died under load (status %d)" % (srv.name, srv.proc.returncode))


def run_rounds(live, cases, rounds, duration, threads, response_size, failures):
    """Every server on every case, round after round.  Returns the runs of
    each (server, asset, conns) cell."""
    cells = {}
    total = rounds * len(cases) * len(live)
    done = 0
    for rnd in range(rounds):
        for i, (asset, conns) in enumerate(cases):
            # Rotate the order each round so no server always goes first or
            # always follows the same neighbour.
            k = (rnd + i) % max(1, len(live))
            for srv in live[k:] + live[:k]:
                n = 1 if conns == 1 else min(conns, threads)
                try:
                    r = load_once(srv, asset, conns, n, duration)
                except Failure as e:
                    failures.append("%s %s c%d: %s" % (srv.name, asset, conns, e))
                    continue
                check_run(srv, asset, conns, r, response_size[srv.name][asset], failures)
                cells.setdefault((srv.name, asset, conns), []).append(r)
                done += 1
                log("[%d/%d] %-8s %-7s c%-2d %9.0f req/s  p50 %s  p99 %s  cpu/req %s  errors %d"
                    % (done, total, srv.name, asset, conns, r["rps"], fmt_us(r["p50_us"]),
                       fmt_us(r["p99_us"]), fmt_cpu_us(r["cpu_us"]), r["errors"]))
    return cells


def measure_startup(server, runs, tools, path):
    """Start-up to the first whole answer, `runs` times, each on a new port so
    that no run waits on the sockets of the one before."""
    times, fails = [], 0
    for _ in range(runs):
        port = free_port()
        cmd = server.command(str(port))
        if server.name.startswith("ours"):
            cmd = cmd + ["--quiet"]
        try:
            p = subprocess.run([tools["firstreq"], str(port), path] + cmd, capture_output=True,
                               text=True, timeout=30, env=server.environment())
            out = p.stdout.strip()
        except subprocess.TimeoutExpired:
            out = "fail"
        if out and out != "fail":
            times.append(float(out) / 1000)
        else:
            fails += 1
    return times, fails
