"""The written results: results.md (tables and targets) and results.json
(every run's figures)."""

import json
import statistics

from .servers import CPU_PARTIAL
from .stats import best_limit
from .units import fmt_bytes, fmt_cpu_us, fmt_ratio, fmt_us

# The targets the server is held to, as data: every row at least nginx's
# req/s and this share of the best limit loop; these bounds on start-up and
# on memory beyond the embedded assets.
LIMIT_SHARE = 0.97
STARTUP_MS = 3.0
BEYOND_ASSETS_BYTES = 1_500_000


def header_lines(meta):
    return [
        "# Serving benchmark",
        "",
        "Run %s at %s on %s, %d cores, %s. %d round(s) of %g s per cell, servers interleaved; "
        "wrk %s, `Connection: close` (a new connection per request), %s."
        % (meta["date"], meta["tree"], meta["cpu"], meta["cores"], meta["kernel"], meta["rounds"],
           meta["duration"], meta["wrk"], meta["threads_note"]),
        "",
        "Assets: page %s, picture %s%s." % (fmt_bytes(meta["page_bytes"]),
                                           fmt_bytes(meta["picture_bytes"]), meta["asset_note"]),
        "",
        "Peers: " + "; ".join("%s: %s" % (k, v) for k, v in meta["versions"].items()) + ".",
        "",
    ]


def load_table(servers, cases, summary):
    L = ["req/s is the median over rounds (min–max in brackets); p50 and p99 are wrk's "
         "latency percentiles (request written to answer read), medians over rounds. "
         "CPU/req is the user and system time of the server's processes during a round "
         "(/proc/PID/stat), divided by the requests answered in it; median over rounds. "
         "×nginx and ×limit are req/s ratios; ×limit is against the best of the limit "
         "loops on that row (limit copies each answer with one writev; limit-sf and limit-pc hand the "
         "kernel the body's pages with sendfile, from a memfd and from the file's page cache). nginx-shm is the same nginx serving a copy of the files "
         "from tmpfs (shared memory, as a memfd's pages are): its ×nginx is what the body's source "
         "alone costs on this machine."]
    partial = [n for n in servers if n in CPU_PARTIAL]
    for n in partial:
        L.append("CPU/req of %s (marked ≥) is %s." % (n, CPU_PARTIAL[n]))
    L += ["",
          "| asset | conns | server | req/s | p50 | p99 | CPU/req | ×nginx | ×limit | errors |",
          "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for asset, conns in cases:
        ng = summary.get(("nginx", asset, conns))
        lim = best_limit(summary, asset, conns)
        for name in servers:
            s = summary.get((name, asset, conns))
            if not s:
                continue
            bold = "**" if name.startswith("ours") else ""
            cpu = ("≥ " if name in CPU_PARTIAL else "") + fmt_cpu_us(s["cpu_us"])
            L.append("| %s | %d | %s%s%s | %s%.0f%s (%.0f–%.0f) | %s | %s | %s | %s | %s | %d%s |" % (
                asset, conns, bold, name, bold, bold, s["rps"], bold, s["rps_min"], s["rps_max"],
                fmt_us(s["p50_us"]), fmt_us(s["p99_us"]), cpu,
                fmt_ratio(s["rps"], ng["rps"]) if ng else "–",
                fmt_ratio(s["rps"], lim["rps"]) if lim else "–",
                s["errors"], (", %d short" % s["short"]) if s["short"] else ""))
    L.append("")
    return L


def startup_table(servers, startup, runs):
    if not startup:
        return []
    L = ["Start-up to the first whole answer (page), %d runs each, each on a new port:" % runs,
         "",
         "| server | median | p90 | min | failed |",
         "|---|---:|---:|---:|---:|"]
    for name in servers:
        if name not in startup:
            continue
        t, fails = startup[name]
        if t:
            q = sorted(t)
            p90 = q[min(len(q) - 1, int(0.9 * len(q)))]
            L.append("| %s | %.2f ms | %.2f ms | %.2f ms | %d |"
                     % (name, statistics.median(q), p90, q[0], fails))
        else:
            L.append("| %s | – | – | – | %d |" % (name, fails))
    L.append("")
    return L


def memory_lines(servers, rss, size):
    L = []
    if rss:
        L += ["Resident memory, peak of samples taken every 50 ms while loaded "
              "(all the server's processes):",
              "",
              "| server | RSS |",
              "|---|---:|"]
        for name in servers:
            if name in rss:
                L.append("| %s | %s |" % (name, fmt_bytes(rss[name] * 1024)))
        L.append("")
    if size:
        L.append("Our program: %s on disk (%s); peak RSS %s, of which anonymous %s, file-backed %s; "
                 "RSS beyond the assets' %s: %s."
                 % (fmt_bytes(size["file"]), size["sections"], fmt_bytes(size["hwm_kb"] * 1024),
                    fmt_bytes(size["anon_kb"] * 1024), fmt_bytes(size["file_kb"] * 1024),
                    fmt_bytes(size["assets"]), fmt_bytes(size["beyond_kb"] * 1024)))
        L.append("")
    return L


def evaluate_targets(cases, summary, startup, size):
    """(met, text) for each target."""
    out = []
    for asset, conns in cases:
        us = summary.get(("ours", asset, conns))
        ng = summary.get(("nginx", asset, conns))
        lim = best_limit(summary, asset, conns)
        where = "%s at %d conn%s" % (asset, conns, "s" if conns > 1 else "")
        if us and ng:
            out.append((us["rps"] >= ng["rps"], "req/s ≥ nginx, %s (%.2f×)" % (where, us["rps"] / ng["rps"])))
            # Latency is held to nginx's under load: at more than one connection.
            if conns > 1:
                out.append((us["p99_us"] <= ng["p99_us"], "p99 ≤ nginx, %s (%s vs %s)"
                            % (where, fmt_us(us["p99_us"]), fmt_us(ng["p99_us"]))))
        if us:
            out.append((us["errors"] == 0, "every connection answered, %s (%d errors)" % (where, us["errors"])))
        if us and lim:
            out.append((us["rps"] >= LIMIT_SHARE * lim["rps"], "req/s ≥ %.2f× the best limit loop, %s (%.2f×)"
                        % (LIMIT_SHARE, where, us["rps"] / lim["rps"])))
    if startup.get("ours") and startup["ours"][0]:
        med = statistics.median(startup["ours"][0])
        out.append((med < STARTUP_MS, "start-up < %g ms (median %.2f ms)" % (STARTUP_MS, med)))
    if size:
        beyond = size["beyond_kb"] * 1024
        out.append((beyond < BEYOND_ASSETS_BYTES, "RSS beyond the assets < %.1f MB (%s = %.2f MB)"
                    % (BEYOND_ASSETS_BYTES / 1e6, fmt_bytes(beyond), beyond / 1e6)))
    return out


def render_markdown(meta, servers, cases, summary, startup, rss, size):
    L = header_lines(meta)
    L += load_table(servers, cases, summary)
    L += startup_table(servers, startup, meta["startup_runs"])
    L += memory_lines(servers, rss, size)
    targets = evaluate_targets(cases, summary, startup, size)
    if targets:
        L += ["Targets:", ""]
        L += ["- %s %s" % ("met:" if ok else "**missed:**", text) for ok, text in targets]
        L.append("")
    L.append("Made by `%s`. Reproduce: `bench/install`, build (`cmake --preset native && "
             "cmake --build --preset native`), then `bench/run` (or `bench/run --rev HEAD` to build "
             "the committed tree privately); `bench/run --help` for options." % meta["command"])
    L.append("")
    return "\n".join(L)


def write_json(path, meta, cells, startup, rss, size, failures):
    with open(path, "w") as f:
        json.dump({"meta": meta, "cells": [{"server": k[0], "asset": k[1], "conns": k[2], "runs": v}
                                           for k, v in cells.items()],
                   "startup_ms": {k: v[0] for k, v in startup.items()},
                   "rss_peak_kb": rss, "ours": size, "failures": failures}, f, indent=1)
