"""How figures are written in the report and the log."""


def fmt_us(us):
    if us < 1000:
        return "%.0f µs" % us
    if us < 10000:
        return "%.2f ms" % (us / 1000)
    return "%.1f ms" % (us / 1000)


def fmt_cpu_us(us):
    """CPU time per request: a tenth of a µs shows a gain of a few per cent
    on the page's rows."""
    return "%.1f µs" % us if us < 100 else "%.0f µs" % us


def fmt_ratio(a, b):
    return "%.2f" % (a / b) if b else "–"


def fmt_bytes(n):
    if n >= 1 << 20:
        return "%.2f MiB" % (n / (1 << 20))
    if n >= 1 << 10:
        return "%.1f KiB" % (n / (1 << 10))
    return "%d B" % n
