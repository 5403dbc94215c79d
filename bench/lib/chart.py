"""chart.png: req/s as a share of the best limit loop, p99 latency and CPU
time per request, one cluster of bars per row (gnuplot)."""

import math
import os
import shutil
import subprocess

from .common import log
from .stats import best_limit

COLOURS = {"ours": "#d62728", "nginx": "#2ca02c", "nginx-shm": "#98df8a", "lighttpd": "#1f77b4",
           "busybox": "#8c8c8c", "python": "#ff7f0e", "limit": "#222222", "limit-sf": "#9467bd",
           "limit-pc": "#8c564b", "ours-gather": "#e377c2"}

# The panels, as data: title, the figure of a cell, and whether its axis is logarithmic.
PANELS = [
    ("req/s as % of the best limit loop (higher is better)", "share", False),
    ("p99 latency in ms (lower is better, log scale)", "p99_ms", True),
    ("CPU time per request in µs (lower is better, log scale)", "cpu_us", True),
]


def figure(kind, s, lim):
    if kind == "share":
        return 100 * s["rps"] / lim["rps"] if lim else None
    if kind == "p99_ms":
        return s["p99_us"] / 1000
    return s["cpu_us"] or None


def write_data(path, names, cases, summary):
    """One gnuplot data block per panel, one line per row; returns each
    panel's values, for its axis range."""
    values = {kind: [] for _, kind, _ in PANELS}
    with open(path, "w") as f:
        for _, kind, _ in PANELS:
            for asset, conns in cases:
                lim = best_limit(summary, asset, conns)
                # Two lines, so that six rows' names fit under their bars.
                row = ['"%s\\n%d conn%s"' % (asset, conns, "s" if conns > 1 else "")]
                for n in names:
                    s = summary.get((n, asset, conns))
                    v = figure(kind, s, lim) if s else None
                    row.append("%.3f" % v if v else "NaN")
                    if v:
                        values[kind].append(v)
                f.write(" ".join(row) + "\n")
            f.write("\n\n")
    return values


def plot_command(dat, index, names):
    parts = []
    for i, n in enumerate(names):
        src = "'%s'" % dat if i == 0 else "''"
        xtic = ":xtic(1)" if i == 0 else ""
        parts.append("%s index %d using %d%s title '%s' lc rgb '%s'"
                     % (src, index, i + 2, xtic, n, COLOURS.get(n, "#777777")))
    return "plot " + ", ".join(parts)


def axis(kind, log_scale, values):
    if not log_scale:
        # Room above 100 %: a peer can beat the limit loops on a row.
        return ["unset logscale y", "set yrange [0:%d]" % max(115, 10 * math.ceil(max(values or [0]) / 10 + 0.5))]
    # Log-scale bars grow from the bottom of the range: put it under the least value.
    low = 10 ** math.floor(math.log10(min(values))) if values else 0.01
    return ["set logscale y", "set yrange [%g:*]" % low]


def render_chart(path, work, servers, cases, summary):
    if not shutil.which("gnuplot"):
        log("gnuplot missing (bench/install brings it): no chart")
        return False
    names = [n for n in servers if any((n, a, c) in summary for a, c in cases)]
    if not names:
        return False
    dat = os.path.join(work, "chart.dat")
    values = write_data(dat, names, cases, summary)
    gp = [
        "set terminal pngcairo size 1440,440 font 'sans,9'",
        "set output '%s'" % path,
        "set multiplot layout 1,%d" % len(PANELS),
        "set style data histograms",
        "set style histogram clustered gap 1",
        "set style fill solid 0.9 border -1",
        "set key outside top center horizontal",
        "set grid ytics",
        "set xtics nomirror",
        "set bmargin 4",  # room for the rows' two-line names
        "set xrange [-0.6:%g]" % (len(cases) - 0.4),
    ]
    for index, (title, kind, log_scale) in enumerate(PANELS):
        gp += ["set title '%s'" % title] + axis(kind, log_scale, values[kind])
        gp.append(plot_command(dat, index, names))
    gp += ["unset multiplot", ""]
    gpf = os.path.join(work, "chart.gp")
    with open(gpf, "w") as f:
        f.write("\n".join(gp))
    r = subprocess.run(["gnuplot", gpf], capture_output=True, text=True)
    if r.returncode != 0:
        log("gnuplot failed: " + r.stderr.strip()[-500:])
        return False
    return True
