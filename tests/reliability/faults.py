#!/usr/bin/env python3
"""The fault and load suite: the real program over 127.0.0.1, good clients side by
side with hostile peers, and the figures of the run.

    QUENLARK_BIN=build/native/marlot-quenlark tests/reliability/faults.py
    QUENLARK_BIN=build/windows/marlot-quenlark.exe QUENLARK_RUNNER=/usr/lib/wine/wine64 \\
        tests/reliability/faults.py --clients 8 --requests 1500

Good clients ask for the page or the picture and must get the exact bytes, each
within a second (less any time this process itself was stalled, and less the time
the server, and under Wine the wineserver, waited for a CPU: it measures the server,
not how busy the machine is), while peers connect and send nothing, send garbage or binary,
send a byte a second, send more than 2047 bytes, reset in the middle of their
request or of the answer, stop reading in the middle of a big answer, half-close,
or open and close at once. Afterwards the server's memory must not have grown, its
descriptors must be back where they were, and it must have printed nothing.
Every loop is bounded in count and in time; the run stops by itself."""
import argparse
import asyncio
import bisect
import json
import os
import random
import socket
import struct
import sys
import time

from common import (BIG, BIG_REQUEST, PAGE, PICTURE, SMALL_SEGMENT, SMALL_WINDOW, answer_for, fd_count, harness,
                    rss_kb, run_queue_seconds, server_side_state, wineserver_pid)

GOOD_REQUESTS = [
    b"GET /?theme=github-dark&skin= HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n",
    b"GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    b"GET /skins/leather_red_02.jpg HTTP/1.1\r\nReferer: http://127.0.0.1/\r\n\r\n",
    b"GET /favicon.ico HTTP/1.1\r\n\r\n",
    b"HEAD /?x=screenshot.png HTTP/1.0\r\n\r\n",
]
IDLE_S = 5.0
ANSWER_S = 10.0
CONN_MAX = 128


class Run:
    def __init__(self, args, port, pid):
        self.args = args
        self.port = port
        self.pid = pid  # None where /proc does not show the server (Wine's process tree)
        self.rng = random.Random(args.seed)
        self.good_left = args.requests
        self.good_done = 0
        self.waits = []
        self.wrong_answers = 0
        self.wrong_bytes = 0
        self.faults = {}
        self.findings = []
        self.partial_sends_held = 0
        self.past_deadline = 0  # answers the suite itself took longer than their deadline to read
        self.fds_peak = 0
        self.loop_lag = 0.0
        self.stalls = []  # (from, to): times this process itself did not run
        self.queued = []  # (when, seconds): how long the server's processes had waited for a CPU by then
        self.queue_pids = []
        self.spans = []   # (from, to) of every good request
        self.connected = []  # how long each of them took to connect: a lost connection request costs a second
        self.stop = False

    def finding(self, text):
        if len(self.findings) < 50:
            self.findings.append(text)

    def count(self, kind):
        self.faults[kind] = self.faults.get(kind, 0) + 1

    def judge(self, kind, got, want):
        """An answer that must be whole and exact."""
        if got == want:
            return
        self.wrong_answers += 1
        common = sum(1 for a, b in zip(got, want) if a == b)
        self.wrong_bytes += max(len(got), len(want)) - common
        self.finding("%s: %d bytes instead of %d, %d of them right" % (kind, len(got), len(want), common))

    def judge_prefix(self, kind, got, wants):
        """An answer that a peer cut short itself: a prefix of one of the answers."""
        if not any(want.startswith(got) for want in wants):
            self.wrong_answers += 1
            self.wrong_bytes += len(got)
            self.finding("%s: %d bytes that begin no answer" % (kind, len(got)))

    # ---- sockets ----

    async def connect(self, small_window=False):
        s = socket.socket()
        s.setblocking(False)
        if small_window:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_WINDOW)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SMALL_SEGMENT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await asyncio.wait_for(asyncio.get_running_loop().sock_connect(s, ("127.0.0.1", self.port)), 10)
        except BaseException:
            s.close()
            raise
        return s

    async def read(self, s, limit=None, seconds=15):
        """Reads to the end (or limit bytes); a reset ends the reading like an end."""
        loop = asyncio.get_running_loop()
        chunks, n = [], 0
        end = time.monotonic() + seconds
        while limit is None or n < limit:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no end of answer within %d s" % seconds)
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 262144 if limit is None else min(262144, limit - n)),
                                              left)
            except (ConnectionResetError, BrokenPipeError):
                break
            if not data:
                break
            chunks.append(data)
            n += len(data)
        return b"".join(chunks)

    async def send(self, s, data):
        await asyncio.wait_for(asyncio.get_running_loop().sock_sendall(s, data), 10)

    @staticmethod
    def reset(s):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()

    # ---- good clients ----

    async def good_client(self):
        while self.good_left > 0 and not self.stop:
            self.good_left -= 1
            request = self.rng.choice(GOOD_REQUESTS)
            started = time.monotonic()
            s = await self.connect()
            connected = time.monotonic()
            try:
                await self.send(s, request)
                got = await self.read(s)
            finally:
                s.close()
            self.spans.append((started, time.monotonic()))
            self.connected.append(connected - started)
            self.judge("good client", got, answer_for(request))
            self.good_done += 1

    # ---- hostile peers, each a loop until the good clients are done ----

    async def silent(self):
        s = await self.connect()
        await asyncio.sleep(self.rng.uniform(0.5, 3.0))  # well inside the idle limit
        try:
            if s.recv(1, socket.MSG_PEEK) == b"":
                self.finding("silent: closed after less than %g s" % IDLE_S)
        except BlockingIOError:
            pass
        except OSError:
            self.finding("silent: reset after less than %g s" % IDLE_S)
        s.close()
        self.count("silent connections")

    async def garbage(self):
        rng = self.rng
        if rng.random() < 0.5:
            data = bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 2048)))
            kind = "garbage text"
        else:
            data = rng.randbytes(rng.randrange(1, 2048))
            kind = "binary"
        if rng.random() < 0.3:
            at = rng.randrange(len(data) + 1)
            data = data[:at] + b"screenshot.png" + data[at:]
        s = await self.connect()
        try:
            await self.send(s, data)
            self.judge(kind, await self.read(s), answer_for(data))
        finally:
            s.close()
        self.count(kind)

    async def byte_a_second(self):
        # The answer is owed after the first byte; the later ones are drained.
        request = self.rng.choice(GOOD_REQUESTS)
        s = await self.connect()
        try:
            await self.send(s, request[:1])
            reading = asyncio.ensure_future(self.read(s))
            for b in request[1:4]:
                await asyncio.sleep(1.0)
                try:
                    await self.send(s, bytes([b]))
                except OSError:
                    break  # drained long enough and closed: the answer was complete
            self.judge("a byte a second", await reading, answer_for(request[:1]))
        finally:
            s.close()
        self.count("a byte a second")

    async def oversized(self):
        rng = self.rng
        name_at = rng.choice([rng.randrange(5, 2033), rng.randrange(2048, 30000)])
        data = b"GET /" + bytes(rng.randrange(97, 123) for _ in range(name_at - 5)) + b"screenshot.png"
        data += b"x" * rng.randrange(0, 30000)
        s = await self.connect()
        try:
            await self.send(s, data)
            self.judge("more than 2047 bytes", await self.read(s), answer_for(data))
        finally:
            s.close()
        self.count("more than 2047 bytes")

    async def reset_mid_request(self):
        request = self.rng.choice(GOOD_REQUESTS)
        s = await self.connect()
        await self.send(s, request[:self.rng.randrange(1, len(request))])
        if self.rng.random() < 0.5:
            await asyncio.sleep(self.rng.uniform(0, 0.05))
        self.reset(s)
        self.count("reset mid-header")

    async def reset_mid_answer(self):
        request = self.rng.choice([BIG_REQUEST] + GOOD_REQUESTS)
        want = answer_for(request)
        s = await self.connect(small_window=self.rng.random() < 0.5)
        try:
            await self.send(s, request)
            got = await self.read(s, limit=self.rng.randrange(1, len(want)))
            self.judge_prefix("reset mid-body", got, [want])
        finally:
            self.reset(s)
        self.count("reset mid-body")

    async def stop_reading(self):
        # A slow peer stops in the middle of the big answer for a while, inside the
        # answer's deadline, and then takes the rest, or leaves with it unread.
        s = await self.connect(small_window=True)
        try:
            started = time.monotonic()
            await self.send(s, BIG_REQUEST)
            got = await self.read(s, limit=self.rng.randrange(1, 4000))
            await asyncio.sleep(0.3)
            if server_side_state(self.port, s) == "01":
                self.partial_sends_held += 1
            await asyncio.sleep(self.rng.uniform(0.2, 2.5))
            if self.rng.random() < 0.5:
                got += await self.read(s)
                # The whole answer is owed within its deadline; a peer that this suite's
                # own loop kept from reading past it (under load) is owed a prefix.
                if time.monotonic() - started < ANSWER_S:
                    self.judge("stop reading mid-answer, then resume", got, BIG)
                else:
                    self.past_deadline += 1
                    self.judge_prefix("stop reading mid-answer, resumed past the deadline", got, [BIG])
            else:
                self.judge_prefix("stop reading mid-answer", got, [BIG])
        finally:
            s.close()
        self.count("stop reading mid-answer")

    async def half_close(self):
        request = self.rng.choice(GOOD_REQUESTS + [b""])
        s = await self.connect()
        try:
            await self.send(s, request)
            s.shutdown(socket.SHUT_WR)
            # An end without a request gets no answer.
            self.judge("half-close", await self.read(s), answer_for(request) if request else b"")
        finally:
            s.close()
        self.count("half-close")

    async def open_close(self):
        s = await self.connect()
        if self.rng.random() < 0.5:
            s.close()
        else:
            self.reset(s)
        self.count("open and close at once")

    async def repeat(self, fault, pause):
        while not self.stop:
            try:
                await fault()
            except (OSError, asyncio.TimeoutError, TimeoutError) as e:
                self.finding("%s: %s" % (fault.__name__, e or type(e).__name__))
            await asyncio.sleep(pause)

    async def watch(self):
        # Also how late this loop itself wakes: a long wait of a good client that
        # comes with a stalled loop here is the client's machine, not the server.
        while not self.stop:
            if self.pid:
                self.fds_peak = max(self.fds_peak, fd_count(self.pid))
            if self.queue_pids:
                self.queued.append((time.monotonic(), sum(run_queue_seconds(p) for p in self.queue_pids)))
            asleep = time.monotonic()
            await asyncio.sleep(0.02)
            woke = time.monotonic()
            lag = woke - asleep - 0.02
            self.loop_lag = max(self.loop_lag, lag)
            if lag > 0.03:
                self.stalls.append((asleep + 0.02, woke))


def queued_between(samples, a, b, times=None):
    """From samples of (when, run-queue seconds so far), in time order: the run-queue
    time surely inside a to b (from the first sample after a to the last before b)."""
    times = times if times is not None else [w for w, _ in samples]
    first, last = bisect.bisect_left(times, a), bisect.bisect_right(times, b) - 1
    return samples[last][1] - samples[first][1] if first < last else 0.0


def syn_retransmits():
    """The system's count of repeated connection requests (a full queue shows here)."""
    try:
        with open("/proc/net/netstat") as f:
            lines = [l.split() for l in f if l.startswith("TcpExt:")]
        return int(lines[1][lines[0].index("TCPSynRetrans")])
    except (OSError, ValueError, IndexError):
        return 0


async def drive(run, deadline):
    a = run.args
    faults = [(run.silent, 0.0, a.idle), (run.garbage, 0.0, 2), (run.byte_a_second, 0.0, 3),
              (run.oversized, 0.0, 2), (run.reset_mid_request, 0.0, 2), (run.reset_mid_answer, 0.0, 2),
              (run.stop_reading, 0.0, 3), (run.half_close, 0.0, 2), (run.open_close, 0.01, 2)]
    if a.only:
        faults = [f for f in faults if f[0].__name__ in a.only.split(",")]
    hostile = [asyncio.ensure_future(run.repeat(f, pause)) for f, pause, n in faults for _ in range(n)]
    watcher = asyncio.ensure_future(run.watch())
    await asyncio.sleep(0.5)  # the silent connections are open before the first good client
    good = [asyncio.ensure_future(run.good_client()) for _ in range(a.clients)]
    try:
        done, pending = await asyncio.wait(good, timeout=max(1, deadline - time.monotonic()))
        for task in done:
            if task.exception():
                run.finding("good client: %r" % task.exception())
        if pending:
            run.finding("the good clients were not done within the time allowed")
    finally:
        run.stop = True
        for task in good:
            task.cancel()
        # The hostile peers end their current round; none lasts longer than a few seconds.
        await asyncio.wait(hostile + [watcher], timeout=15)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--clients", type=int, default=32, help="good clients side by side")
    p.add_argument("--requests", type=int, default=20000, help="good requests in all")
    p.add_argument("--idle", type=int, default=24, help="silent connections held open at all times")
    p.add_argument("--seconds", type=float, default=150, help="the longest the load may take")
    p.add_argument("--longest-wait", type=float, default=1.0, help="the longest a good client may wait, s")
    p.add_argument("--rss-slack-kb", type=int, default=64, help="growth of the server's memory tolerated")
    p.add_argument("--seed", type=int, default=5)
    p.add_argument("--only", help="only these hostile peers, by name (silent,garbage,...): to narrow a finding")
    p.add_argument("--figures", help="also write the figures to this JSON file")
    a = p.parse_args()
    if a.clients + a.idle + 16 >= CONN_MAX:
        p.error("keep clients + idle well below the table's %d connections" % CONN_MAX)

    started = time.monotonic()
    server = harness.Server()
    # Under Wine the process started is the loader, whose memory and descriptors are not the program's.
    pid = None if harness.RUNNER else server.proc.pid
    run = Run(a, server.port, pid)
    # Whose waits for a CPU are the machine's, not the server's: the program's own
    # (under Wine the process started is the program), and under Wine the wineserver's,
    # which every socket call goes through. A server that is stalled for its own sake
    # is not waiting for a CPU, so its stall still counts.
    wineserver = wineserver_pid() if harness.RUNNER else None
    run.queue_pids = [server.proc.pid] + ([wineserver] if wineserver else [])
    try:
        # Warm up, so that both answers have been touched once, then take the baseline.
        for request in GOOD_REQUESTS * 4:
            run.judge("warm-up", harness.exchange(server, request), answer_for(request))
        time.sleep(0.2)
        rss_start = rss_kb(pid) if pid else None
        fds_start = fd_count(pid) if pid else None
        load_started = time.monotonic()
        retransmits = syn_retransmits()
        asyncio.run(drive(run, load_started + a.seconds))
        load_seconds = time.monotonic() - load_started
        retransmits = syn_retransmits() - retransmits
        fds_end = fds_start
        if pid:
            # Every peer has gone: the server closes its ends at once (a drained one within 2 s).
            end = time.monotonic() + 5
            while fd_count(pid) != fds_start and time.monotonic() < end:
                time.sleep(0.05)
            fds_end = fd_count(pid)
            rss_end = rss_kb(pid)
        if server.proc.poll() is not None:
            run.finding("the server ended, status %s" % server.proc.returncode)
    finally:
        err = server.stop()
    if err or server.trailing_output:
        run.finding("printed while serving: %r %r" % (server.trailing_output[:200], err[:200]))

    # A good client's wait, less the times when this process itself was stalled.
    stalls = sorted(run.stalls)
    raw = [b - a for a, b in run.spans]
    # Sampled every 20 ms or so: the edges of a span are only as exact as that.
    times = [w for w, _ in run.queued]
    run.waits = [b - a - sum(max(0.0, min(b, y) - max(a, x)) for x, y in stalls if x < b and y > a)
                 - queued_between(run.queued, a, b, times) for a, b in run.spans]
    waits = sorted(run.waits) or [0]
    longest = max(range(len(run.waits)), key=run.waits.__getitem__, default=None)
    figures = {
        "requests": run.good_done,
        "clients": a.clients,
        "faults": dict(sorted(run.faults.items())),
        "faults_total": sum(run.faults.values()),
        "partial_sends_held": run.partial_sends_held,
        "read_past_deadline": run.past_deadline,
        "wrong_answers": run.wrong_answers,
        "wrong_bytes": run.wrong_bytes,
        "longest_wait_ms": round(waits[-1] * 1000, 1),
        "p99_wait_ms": round(waits[int(len(waits) * 0.99) - 1 if len(waits) > 1 else 0] * 1000, 1),
        "median_wait_ms": round(waits[len(waits) // 2] * 1000, 1),
        "longest_raw_wait_ms": round(max(raw or [0]) * 1000, 1),
        "server_run_queue_ms": round(queued_between(run.queued, 0, float("inf")) * 1000, 1),
        "wineserver_watched": bool(harness.RUNNER and len(run.queue_pids) > 1),
        "longest_wait_connecting_ms": round(run.connected[longest] * 1000, 1) if longest is not None else 0,
        "waits_over_half_a_second": sum(1 for w in waits if w >= 0.5),
        "client_loop_lag_ms": round(run.loop_lag * 1000, 1),
        "syn_retransmits_machine_wide": retransmits,
        "requests_per_s": round(run.good_done / load_seconds) if load_seconds else 0,
        "load_seconds": round(load_seconds, 1),
        "total_seconds": round(time.monotonic() - started, 1),
        "big_answer_bytes": len(BIG),
    }
    if pid:
        figures.update(rss_start_kb=rss_start, rss_end_kb=rss_end, rss_growth_kb=rss_end - rss_start,
                       fds_start=fds_start, fds_peak=run.fds_peak, fds_end=fds_end)
        if rss_end - rss_start > a.rss_slack_kb:
            run.finding("the server's memory grew by %d KB" % (rss_end - rss_start))
        if fds_end != fds_start:
            run.finding("descriptors: %d before, %d after" % (fds_start, fds_end))
        if run.fds_peak > fds_start + CONN_MAX:
            run.finding("descriptors peaked at %d, more than the table allows" % run.fds_peak)
    if run.good_done < a.requests:
        run.finding("only %d of %d good requests done" % (run.good_done, a.requests))
    if waits[-1] >= a.longest_wait:
        run.finding("a good client waited %.0f ms (%.0f ms of it connecting)" % (
            waits[-1] * 1000, figures["longest_wait_connecting_ms"]))
    figures["findings"] = len(run.findings)

    for key, value in figures.items():
        if key == "faults":
            for kind, n in value.items():
                print("  fault %-32s %d" % (kind, n))
        else:
            print("  %-34s %s" % (key.replace("_", " "), value))
    for f in run.findings:
        print("FINDING:", f)
    if a.figures:
        with open(a.figures, "w") as f:
            json.dump(figures, f, indent=1)
    print("fault suite: %d requests, %d clients, %d faults, %d wrong bytes, longest wait %.0f ms: %s" % (
        run.good_done, a.clients, figures["faults_total"], run.wrong_bytes, waits[-1] * 1000,
        "%d FINDINGS" % len(run.findings) if run.findings else "0 findings"))
    return 1 if run.findings else 0


if __name__ == "__main__":
    sys.exit(main())
