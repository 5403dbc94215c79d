"""From runs to figures: the median over rounds of each cell, and the limit
that each row is judged against."""

import statistics

from .common import LIMITS


def summarize(cells):
    """Median over rounds of each figure, with the spread of req/s."""
    out = {}
    for key, runs in cells.items():
        out[key] = {
            "rps": statistics.median(r["rps"] for r in runs),
            "rps_min": min(r["rps"] for r in runs),
            "rps_max": max(r["rps"] for r in runs),
            "p50_us": statistics.median(r["p50_us"] for r in runs),
            "p99_us": statistics.median(r["p99_us"] for r in runs),
            "cpu_us": statistics.median(r["cpu_us"] for r in runs),
            "errors": sum(r["errors"] for r in runs),
            "short": sum(r.get("short", 0) for r in runs),
            "rounds": len(runs),
        }
    return out


def best_limit(summary, asset, conns):
    """The fastest of the limit loops on this row (the writev one or a
    sendfile one): the machine's limit, not one technique's.  None when
    none ran."""
    rows = [summary[(n, asset, conns)] for n in LIMITS if (n, asset, conns) in summary]
    if not rows:
        return None
    return max(rows, key=lambda s: s["rps"])


def best_limit_name(summary, asset, conns):
    best = best_limit(summary, asset, conns)
    return next(n for n in LIMITS if summary.get((n, asset, conns)) is best) if best else None
