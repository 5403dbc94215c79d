#!/usr/bin/env python3
"""The program under valgrind's memcheck: a screenshot export, then a short serving
run with good and hostile peers, each with --leak-check=full.

    QUENLARK_BIN=build/native/marlot-quenlark tests/reliability/valgrind.py

The export ends by itself, so its status carries valgrind's verdict
(--error-exitcode). The server never ends by itself: it is ended by a signal as
the user ends it, and the verdict is read from valgrind's log instead."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from common import BIG, BIG_REQUEST, PAGE, PICTURE, PICTURE_BODY, answer_for, connect, harness, reset

VALGRIND = ["valgrind", "--leak-check=full", "--error-exitcode=1"]


def verdict(log):
    """Findings in a valgrind log: any error, any memory lost."""
    with open(log) as f:
        text = f.read()
    found = []
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    if summary and summary.group(1) != "0":
        found.append("ERROR SUMMARY: %s errors" % summary.group(1))
    for kind in ["definitely lost", "indirectly lost", "possibly lost"]:
        m = re.search(kind + r": ([\d,]+) bytes", text)
        if m and m.group(1) != "0":
            found.append("%s: %s bytes" % (kind, m.group(1)))
    if re.search(r"^==\d+== (Invalid|Conditional|Syscall param|Mismatched)", text, re.M):
        found.append("memory errors reported")
    return found, text


def export_run(folder):
    path = os.path.join(folder, "shot.png")
    log = os.path.join(folder, "export.log")
    p = subprocess.run(VALGRIND + ["--log-file=" + log, harness.BIN, "--screenshot", path], capture_output=True,
                       timeout=120)
    found, text = verdict(log)
    if p.returncode != 0:
        found.append("export: status %d" % p.returncode)
    with open(path, "rb") as f:
        if f.read() != PICTURE_BODY:
            found.append("export: the file is not the picture")
    return found, text


def serve_run(folder):
    log = os.path.join(folder, "serve.log")
    # A shell that started this suite in the background leaves SIGINT ignored; Ctrl-C
    # in a terminal finds the program with the signal's default action.
    proc = subprocess.Popen(VALGRIND + ["--log-file=" + log, harness.BIN, "--port", "0", "--no-open"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    found = []
    try:
        banner = proc.stdout.readline().decode()
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", banner).group(1))
        proc.stdout.readline()
        silent = connect(port)
        for request in [b"GET / HTTP/1.1\r\n\r\n", b"GET /screenshot.png HTTP/1.1\r\n\r\n",
                        b"GET /" + b"a" * 3000 + b"screenshot.png", b"\x00\x01\xff" * 100]:
            with connect(port, timeout=30) as s:
                s.sendall(request)
                if harness.read_all(s) != answer_for(request):
                    found.append("serve: wrong answer to %r" % request[:30])
        s = connect(port, small_window=True, timeout=30)
        s.sendall(BIG_REQUEST)
        s.recv(1000)
        reset(s)  # gone in the middle of the answer
        s = connect(port, timeout=30)
        s.sendall(b"GET / HTTP/1.1\r\n")
        time.sleep(0.2)
        s.sendall(b"Host: x\r\n\r\n")
        if harness.read_all(s) != PAGE:
            found.append("serve: a request in two pieces got a wrong answer")
        s.close()
        silent.close()
        for answer, request in [(PAGE, b"GET /"), (PICTURE, b"screenshot.png"), (BIG, BIG_REQUEST)]:
            with connect(port, timeout=30) as s:
                s.sendall(request)
                if harness.read_all(s) != answer:
                    found.append("serve: wrong answer to %r" % request[:30])
        time.sleep(0.5)
    finally:
        proc.send_signal(signal.SIGINT)  # what Ctrl-C does
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            found.append("serve: did not end on the interrupt")
    if out or err:
        found.append("serve: printed %r %r" % (out[:200], err[:200]))
    more, text = verdict(log)
    if "ERROR SUMMARY" not in text:
        found.append("serve: valgrind wrote no summary")
    return found + more, text


def main():
    with tempfile.TemporaryDirectory(prefix="quenlark-valgrind-") as folder:
        findings = []
        for name, run in [("export", export_run), ("serve", serve_run)]:
            found, text = run(folder)
            if found:
                print(text[-4000:])
            findings += found
    for f in findings:
        print("FINDING:", f)
    print("valgrind: export and serve runs, %s" % ("%d FINDINGS" % len(findings) if findings else "0 errors, 0 bytes lost"))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
