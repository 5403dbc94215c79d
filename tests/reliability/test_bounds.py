"""The server's resource bounds, each at its edge, and the security facts of the
server and the command line. Linux only: it reads /proc and runs strace.

Bounds (server/serve.h, server/listen.cpp): a table of 128 connections and a room
of 256 newcomers beyond it, unread until they speak. A newcomer that has sent its
request takes the slot of one that gives way: the oldest that has had its answer
(all of it acknowledged), else the oldest silent one, else, among those whose answer
is past its first second, the one that has held its slot longest: first of the drains
whose peers have stopped taking their answers, then of those still writing. When none may give way, newcomers wait. A silent connection is closed after
5 s, an answer not taken whole within 10 s of its start is dropped, and after its
answer a connection is drained for 2 s, awaiting the peer's close, and longer while
the answer is unacknowledged."""
import os
import re
import resource
import select
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from common import (BIG, BIG_REQUEST, PAGE, PICTURE, PICTURE_BODY, answer_for, closed_by_server, connect, fd_count,
                    cpu_share, harness, partial_sends_possible, reset, wait_until)

CONN_MAX, ROOM_MAX = 128, 256
IDLE_S, STALL_S, LINGER_S = 5.0, 10.0, 2.0
RATE_GRACE_S = 1.0  # a writer's rate is judged only after this
GET = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
UNENDED = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"  # no blank line yet: more may follow


def drained_no_more(socks):
    """For answered connections (whose end of stream came already): the indices of
    those the server has closed. A drained one swallows what we send; a closed one
    resets, and the second send shows it. All are tried together, so that the look
    itself takes no time in which a linger could end."""
    closed = set()
    for _ in range(2):
        for i, s in enumerate(socks):
            if i in closed:
                continue
            try:
                s.send(b".")
            except OSError:
                closed.add(i)
        time.sleep(0.05)
    return sorted(closed)


def read_answer(s):
    return harness.read_all(s)


class FreshServer(unittest.TestCase):
    """Each test gets its own server, so that the table starts empty."""

    def setUp(self):
        self.server = harness.Server()
        self.pid = self.server.proc.pid
        self.base_fds = fd_count(self.pid)
        self.peers = []
        self.addCleanup(self.finish)

    def finish(self):
        for s in self.peers:
            s.close()
        err = self.server.stop()
        self.assertEqual((err, self.server.trailing_output), ("", ""), "printed while serving")

    def open(self, n, small_window=False, request=None, gap=0.002):
        """n connections, each accepted before the next, so that their ages differ."""
        got = []
        for _ in range(n):
            s = connect(self.server.port, small_window=small_window)
            if request:
                s.sendall(request)
            got.append(s)
            self.peers.append(s)
            time.sleep(gap)
        self.wait_held(len(self.peers))
        return got

    def held(self):
        return fd_count(self.pid) - self.base_fds

    def wait_held(self, n, seconds=5):
        self.assertEqual(wait_until(lambda: self.held() == n, seconds) and self.held(), n)

    def ask(self, request=GET, small_window=False):
        with connect(self.server.port, small_window=small_window) as s:
            s.sendall(request)
            return read_answer(s)


def listen_drops():
    """The system's count of connection requests its listening queues dropped."""
    with open("/proc/net/netstat") as f:
        rows = [line.split() for line in f if line.startswith("TcpExt:")]
    return int(dict(zip(rows[0], rows[1]))["ListenDrops"])


class Table(FreshServer):
    def test_full_table_of_silent_connections_gives_way_oldest_first(self):
        silent = self.open(CONN_MAX)
        time.sleep(0.2)
        self.assertEqual([i for i, s in enumerate(silent) if closed_by_server(s)], [], "the table holds 128")
        started = time.monotonic()
        self.assertEqual(self.ask(), PAGE)
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual([i for i, s in enumerate(silent) if closed_by_server(s)], [0], "only the oldest gave way")
        # The newcomer's slot frees when it closes: the next one costs no other connection.
        self.wait_held(CONN_MAX - 1)
        self.assertEqual(self.ask(b"GET /screenshot.png HTTP/1.1\r\n\r\n"), PICTURE)
        self.assertEqual([i for i, s in enumerate(silent) if closed_by_server(s)], [0])

    def test_a_burst_while_the_loop_is_busy_waits_in_the_queue(self):
        # As many connection requests as the table and the room hold, while the loop
        # cannot accept (stopped here, held up in life): the queue holds them all. A
        # queue too short drops the rest, and their systems ask again only after a second.
        burst = CONN_MAX + ROOM_MAX
        socks = []
        dropped_before = listen_drops()
        os.kill(self.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            for _ in range(burst):
                s = socket.socket()
                self.peers.append(s)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.server.port))
                socks.append(s)
            time.sleep(0.2)
        finally:
            os.kill(self.pid, signal.SIGCONT)
        # A connection is made once its socket turns writable: the last of them is made
        # within the second a dropped request would cost. (Taking every answer whole
        # afterwards takes as long as the page's size asks.)
        answers = {s: b"" for s in socks}
        unsent, open_ = set(socks), set(socks)
        last_made = None
        while open_ and time.monotonic() - started < 10:
            readable, writable, _ = select.select(list(open_ - unsent), list(unsent), [], 0.5)
            for s in writable:
                s.send(GET)
                unsent.discard(s)
                last_made = time.monotonic()
            for s in readable:
                data = s.recv(262144)
                answers[s] += data
                if not data:
                    open_.discard(s)
        self.assertEqual(unsent, set())
        self.assertLess(last_made - started, 1.0)
        self.assertEqual(listen_drops() - dropped_before, 0)
        self.assertEqual(sum(a == PAGE for a in answers.values()), burst)

    def test_a_burst_beyond_the_free_slots_loses_no_request(self):
        # Ten slots held by slow readers, then more requests queued than slots are
        # free: the ones beyond wait in the queue; none accepted is closed unread.
        if not partial_sends_possible(self.server.port):
            self.skipTest("the biggest answer (%d bytes) fits in the system's buffers" % len(BIG))
        self.wait_held(0)
        writers = self.open(10, small_window=True, request=BIG_REQUEST)
        os.kill(self.pid, signal.SIGSTOP)
        try:
            burst = [connect(self.server.port) for _ in range(CONN_MAX)]
            self.peers += burst
            for s in burst:
                s.sendall(GET)
        finally:
            os.kill(self.pid, signal.SIGCONT)
        answers = {s: b"" for s in burst}
        open_ = set(burst)
        started = time.monotonic()
        while open_ and time.monotonic() - started < 8:
            for s in select.select(list(open_), [], [], 0.5)[0]:
                try:
                    data = s.recv(262144)
                except ConnectionResetError:
                    data = b""
                answers[s] += data
                if not data:
                    open_.discard(s)
                    s.close()
        self.assertEqual([i for i, s in enumerate(burst) if answers[s] != PAGE], [], "answers lost")
        self.assertEqual([i for i, s in enumerate(writers) if closed_by_server(s)], [])

    def test_answered_connections_give_way_before_silent_ones(self):
        # Answered peers that never close are drained (their requests had no end, so
        # more could come), owed nothing: they make room first, even when a silent
        # connection is older.
        silent = self.open(CONN_MAX // 2)
        answered = self.open(CONN_MAX // 2, request=UNENDED)
        for s in answered:
            self.assertEqual(read_answer(s), PAGE)
        # Our system acknowledges the last piece of each answer late (up to 200 ms):
        # until then the server rightly counts it as owed.
        time.sleep(0.3)
        self.assertEqual(self.ask(), PAGE)
        time.sleep(0.1)
        self.assertEqual(drained_no_more(answered), [0])
        self.assertEqual([i for i, s in enumerate(silent) if closed_by_server(s)], [])

    def test_slow_writers_hold_a_newcomer_through_their_first_second_then_give_way(self):
        # 128 writers whose peers take next to nothing: in its first second none
        # gives way, so a newcomer waits; after it, the oldest of them, far below the
        # floor, makes room for the newcomer, and no other is cut.
        if not partial_sends_possible(self.server.port):
            self.skipTest("the biggest answer (%d bytes) fits in the system's buffers" % len(BIG))
        self.wait_held(0)
        started = time.monotonic()
        writers = self.open(CONN_MAX, small_window=True, request=BIG_REQUEST)
        waiting = connect(self.server.port)
        self.peers.append(waiting)
        waiting.sendall(GET)
        first_second_left = started + RATE_GRACE_S - 0.1 - time.monotonic()
        self.assertGreater(first_second_left, 0.1, "opening the writers took most of their first second")
        waiting.settimeout(first_second_left)
        with self.assertRaises(socket.timeout, msg="answered while all 128 were in their first second"):
            waiting.recv(1)
        # The writers' peers hold unread bytes, so the server's descriptors tell who was let go.
        self.assertEqual(self.held(), CONN_MAX + 1, "a writer gave way early")
        waiting.settimeout(10)
        self.assertEqual(read_answer(waiting), PAGE)
        self.assertLess(time.monotonic() - started, RATE_GRACE_S + 1.0)
        waiting.close()
        self.wait_held(CONN_MAX - 1)
        # The one let go is the oldest: its answer is cut; another takes all of its own.
        writers[0].settimeout(10)
        cut = read_answer(writers[0])
        self.assertLess(len(cut), len(BIG))
        self.assertEqual(cut, BIG[:len(cut)])
        writers[5].settimeout(10)
        self.assertEqual(read_answer(writers[5]), BIG)

    def test_a_burst_of_peers_gone_already_closes_no_live_connection(self):
        # Live silent connections past their grace (a browser's early connects), then
        # 200 peers that connect and close while the loop is stopped for 300 ms: the
        # loop finds them all at once, gone, and none may cost a live one its slot.
        live = self.open(8)
        time.sleep(0.6)
        os.kill(self.pid, signal.SIGSTOP)
        try:
            for i in range(200):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.server.port))
                if i % 2:
                    reset(s)
                else:
                    s.close()
            time.sleep(0.3)
        finally:
            os.kill(self.pid, signal.SIGCONT)
        time.sleep(1.5)
        self.assertEqual([i for i, s in enumerate(live) if closed_by_server(s)], [], "live connections closed")
        self.assertEqual(self.ask(), PAGE)


class Exhaustion(FreshServer):
    """The process out of descriptors while connections keep coming."""

    DESCRIPTORS = 40

    def limit_descriptors(self):
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (self.DESCRIPTORS, self.DESCRIPTORS))

    def test_a_silent_connection_gives_way_to_a_newcomer(self):
        self.limit_descriptors()
        silent = [connect(self.server.port) for _ in range(self.DESCRIPTORS + 5)]
        self.peers += silent
        time.sleep(0.3)
        self.assertLess(cpu_share(self.pid, 1.0), 0.1, "spins while out of descriptors")
        started = time.monotonic()
        self.assertEqual(self.ask(), PAGE)
        self.assertLess(time.monotonic() - started, 1.0)

    def test_with_none_to_give_way_the_loop_rests_until_one_frees(self):
        if not partial_sends_possible(self.server.port):
            self.skipTest("the biggest answer (%d bytes) fits in the system's buffers" % len(BIG))
        self.wait_held(0)
        self.limit_descriptors()
        writers = []
        for _ in range(self.DESCRIPTORS):
            s = connect(self.server.port, small_window=True)
            s.sendall(BIG_REQUEST)
            writers.append(s)
            self.peers.append(s)
        waiting = connect(self.server.port)
        self.peers.append(waiting)
        waiting.sendall(GET)
        time.sleep(0.3)
        self.assertLess(cpu_share(self.pid, 1.0), 0.1, "spins while out of descriptors")
        self.assertEqual([i for i, s in enumerate(writers) if closed_by_server(s)], [], "no writer gives way")
        # Writers that take their answers and leave hand their descriptors back.
        for s in writers:
            self.assertEqual(read_answer(s), BIG)
            s.close()
        self.assertEqual(read_answer(waiting), PAGE)


def late_senders(port, clients, delays, seconds=10):
    """clients connect at once and each sends its GET its delay after its connect
    began (or as soon as the connect completes, if later); gives the answers."""
    sel = selectors.DefaultSelector()
    started = time.monotonic()
    socks = []
    for i in range(clients):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    answers = {s: b"" for s in socks}
    due = {s: started + delays[i % len(delays)] for i, s in enumerate(socks)}
    for s in socks:
        sel.register(s, selectors.EVENT_WRITE)
    open_ = set(socks)
    while open_ and time.monotonic() - started < seconds:
        now = time.monotonic()
        for key, events in sel.select(0.002):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                if now < due[s]:
                    continue
                try:
                    s.send(GET)
                except OSError:
                    pass  # refused or reset: its empty answer counts as lost
                sel.modify(s, selectors.EVENT_READ)
                continue
            try:
                data = s.recv(262144)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            answers[s] += data
            if not data:
                open_.discard(s)
                sel.unregister(s)
                s.close()
    for s in open_:
        s.close()
    return [answers[s] for s in socks]


class LateSenders(FreshServer):
    """Clients that connect well before they send: none of them may lose its answer
    to a newcomer, however fast the loop turns (a burst, or out of descriptors)."""

    def test_a_burst_of_clients_that_send_late(self):
        for clients, delay in [(300, 0.05), (200, 0.05)]:
            with self.subTest(clients=clients, delay=delay):
                answers = late_senders(self.server.port, clients, [delay])
                lost = [i for i, a in enumerate(answers) if a != PAGE]
                self.assertEqual(lost, [], "%d of %d lost" % (len(lost), clients))
                self.wait_held(0)

    def test_out_of_descriptors_clients_that_send_late(self):
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (20, 20))
        answers = late_senders(self.server.port, 100, [0.005, 0.010, 0.015, 0.020])
        lost = [i for i, a in enumerate(answers) if a != PAGE]
        self.assertEqual(lost, [], "%d of 100 lost" % len(lost))

    def test_silent_connections_beyond_the_table_wait_idle_then_give_way(self):
        # 200 silent: the table's 128 may not give way yet, the rest wait in the queue,
        # and the loop waits for the first grace to end instead of for the listener.
        # The table fills first, so that the rest find the listening queue empty: 200
        # at once can overflow it while a slow server (sanitized, loaded) has taken
        # none yet, and the connects retried a second later would come after the grace.
        started = time.monotonic()
        silent = [connect(self.server.port) for _ in range(CONN_MAX)]
        self.peers += silent
        self.wait_held(CONN_MAX)
        queued = [connect(self.server.port) for _ in range(200 - CONN_MAX)]
        self.peers += queued
        silent += queued
        sample = min(0.3, started + 0.45 - time.monotonic())
        self.assertGreater(sample, 0.1, "the connects took up most of the grace")
        self.assertLess(cpu_share(self.pid, sample), 0.1, "busy while fresh silent connections fill the table")
        self.assertEqual([i for i, s in enumerate(silent) if closed_by_server(s)], [], "gave way before the grace")
        time.sleep(max(0.0, started + 0.6 - time.monotonic()))
        asked = time.monotonic()
        self.assertEqual(self.ask(), PAGE)
        self.assertLess(time.monotonic() - asked, 0.2)


class TimeLimits(FreshServer):
    """The three limits on one server, side by side, each just inside and just past its edge."""

    def test_each_limit_at_its_edge(self):
        results = {}

        def at(delay, started):
            time.sleep(max(0.0, started + delay - time.monotonic()))

        def silent_closed():
            s = connect(self.server.port, timeout=15)
            started = time.monotonic()
            results["silent: closed after"] = (read_answer(s), time.monotonic() - started)
            s.close()

        def late_request():
            s = connect(self.server.port, timeout=15)
            at(IDLE_S - 0.7, time.monotonic())
            s.sendall(GET)
            results["request at 4.3 s"] = read_answer(s)
            s.close()

        def stalled(resume_after, key):
            s = connect(self.server.port, small_window=True, timeout=15)
            s.sendall(BIG_REQUEST)
            at(resume_after, time.monotonic())
            results[key] = read_answer(s)
            s.close()

        def lingering():
            s = connect(self.server.port, timeout=15)
            s.sendall(GET + b"x" * 20000)  # more than the server reads
            answer = read_answer(s)
            done = time.monotonic()
            failed_at = None
            while time.monotonic() - done < LINGER_S + 2:
                try:
                    s.send(b"y")
                except OSError:
                    failed_at = time.monotonic() - done
                    break
                time.sleep(0.05)
            results["linger"] = (answer, failed_at)
            s.close()

        def orphans_after_the_deadline():
            at(STALL_S + 0.6, time.monotonic())
            results["queued after the drop"] = harness.orphaned_bytes(self.server.port)

        stall = partial_sends_possible(self.server.port)
        scenarios = [(silent_closed, ()), (late_request, ()), (lingering, ())]
        if stall:
            scenarios += [(stalled, (STALL_S - 1.5, "stall: resumed at 8.5 s")),
                          (stalled, (STALL_S + 1.0, "stall: resumed at 11 s")), (orphans_after_the_deadline, ())]
        threads = [threading.Thread(target=f, args=a) for f, a in scenarios]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)

        answer, after = results["silent: closed after"]
        self.assertEqual(answer, b"")
        self.assertGreaterEqual(after, IDLE_S - 0.1)
        self.assertLess(after, IDLE_S + 1.0)
        self.assertEqual(results["request at 4.3 s"], PAGE)
        if stall:
            self.assertEqual(results["stall: resumed at 8.5 s"], BIG)
            cut = results["stall: resumed at 11 s"]
            self.assertLess(len(cut), len(BIG), "a peer that took nothing for 10 s is dropped")
            self.assertEqual(cut, BIG[:len(cut)])
            # Dropped with a reset: the rest of its answer was freed at once, not left
            # queued for a peer that keeps its socket open.
            self.assertEqual(results["queued after the drop"], 0)
        answer, failed_at = results["linger"]
        self.assertEqual(answer, PAGE)
        self.assertIsNotNone(failed_at, "still drained after 4 s")
        self.assertGreaterEqual(failed_at, LINGER_S - 0.1)
        self.assertLess(failed_at, LINGER_S + 1.0)
        self.wait_held(0, seconds=3)
        if not stall:
            self.skipTest("idle and linger checked; the stall limit needs an answer bigger than the "
                          "system's buffers (%d bytes is not)" % len(BIG))


class Answers(FreshServer):
    def test_request_pieces_after_the_answer_do_not_cut_it(self):
        # The later pieces reach a connection whose answer the server has handed over
        # whole, but which the system still holds for the peer.
        for pieces, gap in [([b"GET / HTTP/1.1\r\n", b"Host: x\r\n\r\n"], 0.1),
                            ([bytes([b]) for b in b"GET /screenshot.png HTTP/1.1\r\n\r\n"[:6]], 0.3)]:
            with self.subTest(pieces=pieces[:2]):
                with connect(self.server.port, small_window=True, small_segments=False) as s:
                    for p in pieces:
                        s.sendall(p)
                        time.sleep(gap)
                    self.assertEqual(read_answer(s), answer_for(pieces[0]))

    def test_only_a_request_that_may_go_on_is_drained(self):
        # A whole GET leaves nothing to read, so its connection closes with the answer
        # once the peer's system has acknowledged all of it (a roomy receive buffer
        # takes the page at once). While any of it is still on its way (a small
        # window that the peer leaves full while the server hands over the rest), a
        # late byte would reset it, so that one is drained like the rest, which may
        # go on: a body announced, no blank line yet, a POST, a long one.
        # The acknowledgement races the end of the send, and on a slow (sanitized,
        # loaded) server it may come just after: that connection is drained, as is
        # safe. So a roomy GET has a few tries to show the close with the answer.
        def held_after_answer(request, window):
            s = connect(self.server.port, small_window=window == "held back", small_segments=False,
                        receive_buffer=1 << 20)
            with s:
                s.sendall(request)
                if window == "held back":
                    time.sleep(0.2)
                self.assertEqual(read_answer(s), answer_for(request))
                time.sleep(0.05)
                held = self.held()
            self.wait_held(0)
            return held

        for request, window, drained in [
                (GET, "roomy", False), (GET, "held back", True),
                (b"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "roomy", True),
                (UNENDED, "roomy", True), (b"POST / HTTP/1.1\r\n\r\n", "roomy", True),
                (b"GET /" + b"a" * 2100 + b" HTTP/1.1\r\n\r\n", "roomy", True)]:
            with self.subTest(request=request[:40], window=window):
                tries = 1 if drained else 3
                held = [held_after_answer(request, window) for _ in range(tries)]
                if drained:
                    self.assertEqual(held, [1])
                else:
                    self.assertIn(0, held, "never closed with its answer")

    def test_vanishing_peers_leave_no_descriptor(self):
        for _ in range(20):
            connect(self.server.port).close()
            s = connect(self.server.port, small_window=True)
            s.sendall(BIG_REQUEST)
            s.recv(100)
            reset(s)
            s = connect(self.server.port)
            s.sendall(b"GET /scr")
            reset(s)
        self.assertEqual(self.ask(), PAGE)
        self.wait_held(0, seconds=3)


class Traced(harness.Server):
    """The server under strace; stopping it ends the traced program itself."""

    def __init__(self, command, env):
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)
        self.trailing_output = ""
        self.banner = harness.console_text(self.proc.stdout.readline() + self.proc.stdout.readline())
        self.port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", self.banner).group(1))

    def stop(self):
        # Killing strace would leave the program running, detached: end the program.
        if self.proc.poll() is None:
            for task in os.listdir("/proc/%d/task" % self.proc.pid):
                with open("/proc/%d/task/%s/children" % (self.proc.pid, task)) as f:
                    for pid in f.read().split():
                        os.kill(int(pid), 9)
        return harness.Server.stop(self)


class GonePeersAtAFullTable(unittest.TestCase):
    """At a full table, a peer that connects and closes is looked at on its own, not
    with every connection of the table beside it: where each look is slow (Wine, a
    busy machine), a room of them made one turn take seconds."""

    def test_each_costs_about_one_look(self):
        log = tempfile.NamedTemporaryFile(prefix="quenlark-strace-", delete=False).name
        self.addCleanup(os.unlink, log)
        server = Traced(["strace", "-f", "-qq", "--seccomp-bpf", "-o", log, "-e", "trace=recvfrom,accept4",
                         harness.BIN, "--port", "0", "--no-open"], None)
        self.addCleanup(server.stop)
        live = [connect(server.port) for _ in range(CONN_MAX)]
        self.addCleanup(lambda: [s.close() for s in live])
        time.sleep(0.6)  # past their grace: the table is full of live silent connections

        def connect_and_close(stopping):
            while not stopping.is_set():
                s = socket.socket()
                s.settimeout(0.5)
                try:
                    s.connect(("127.0.0.1", server.port))
                except OSError:
                    pass
                s.close()

        stopping = threading.Event()
        threads = [threading.Thread(target=connect_and_close, args=(stopping,)) for _ in range(8)]
        for t in threads:
            t.start()
        time.sleep(1.0)
        stopping.set()
        for t in threads:
            t.join(5)
        self.assertEqual(harness.exchange(server, GET), PAGE)
        server.stop()
        with open(log) as f:
            text = f.read()
        accepted = len(re.findall(r"^\d+\s+accept4\(.*= \d+$", text, re.M))
        looks = text.count("MSG_PEEK")
        self.assertGreater(accepted, CONN_MAX + 10, "too few peers came to tell")
        self.assertLess(looks, 3 * accepted, "%d looks for %d accepted connections" % (looks, accepted))


class SystemShort(unittest.TestCase):
    """The whole system out of descriptors (ENFILE, injected by strace): closing our
    connections would free nothing the next accept could count on, so none is closed."""

    def test_no_connection_is_closed_for_it(self):
        silent = 10
        # Each silent connection costs two accepts (it, then the empty queue); after them
        # every accept fails.
        server = Traced(["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=accept4",
                         "-e", "inject=accept4:error=ENFILE:when=%d+" % (2 * silent + 1),
                         harness.BIN, "--port", "0", "--no-open"], None)
        self.addCleanup(server.stop)
        with open("/proc/%d/task/%d/children" % (server.proc.pid, server.proc.pid)) as f:
            pid = int(f.read().split()[0])
        base = fd_count(pid)
        peers = []
        self.addCleanup(lambda: [s.close() for s in peers])
        for _ in range(silent):
            peers.append(connect(server.port))
            self.assertTrue(wait_until(lambda: fd_count(pid) - base == len(peers), 5), "not accepted in turn")
        time.sleep(0.6)  # past their grace: they could give way now
        newcomer = connect(server.port)
        peers.append(newcomer)
        newcomer.sendall(GET)
        time.sleep(0.3)
        self.assertEqual([i for i, s in enumerate(peers[:silent]) if closed_by_server(s)], [])
        self.assertLess(cpu_share(pid, 0.5), 0.1, "spins while the system is short")


class SendfileRefused(unittest.TestCase):
    """A system that refuses sendfile (a seccomp filter, a kernel or file system that
    cannot), or a sendfile that fails otherwise, still gets every body, by the gather send."""

    def test_every_answer_whole_when_sendfile_fails(self):
        # Refusals from the first call; a failing disk's EIO from the fifth, after
        # bodies have gone by sendfile.
        cases = [(error, when, request, answer) for error, when in [("EINVAL", "1+"), ("ENOSYS", "1+"),
                                                                   ("EPERM", "1+"), ("EIO", "5+")]
                 for request, answer in [(GET, PAGE), (BIG_REQUEST, BIG)]]
        for error, when, request, answer in cases:
            with self.subTest(error=error, when=when, answer=answer[:40]):
                server = Traced(["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=sendfile",
                                 "-e", "inject=sendfile:error=%s:when=%s" % (error, when), harness.BIN, "--port", "0",
                                 "--no-open"], None)
                self.addCleanup(server.stop)
                # Several at once: a crowded loop sends every body by sendfile, the picture too.
                with ThreadPoolExecutor(8) as pool:
                    got = list(pool.map(lambda _: harness.exchange(server, request), range(40)))
                cut = [len(g) for g in got if g != answer]
                self.assertEqual(cut, [], "%d of 40 not whole" % len(cut))
                server.stop()


class SendWays(unittest.TestCase):
    """Each answer goes, header and body together, by one sendfile from the file or by
    one gather send, whichever has cost less per byte lately; the other is still tried
    now and then. From memory alone there is only the gather send."""

    def calls_while_serving(self, source, crowded, request, answers):
        log = tempfile.NamedTemporaryFile(prefix="quenlark-strace-", delete=False).name
        self.addCleanup(os.unlink, log)
        server = Traced(["strace", "-f", "-qq", "--seccomp-bpf", "-o", log, "-e", "trace=sendto,sendmsg,sendfile",
                         harness.BIN, "--port", "0", "--no-open"], dict(os.environ, QUENLARK_BODY_SOURCE=source))
        self.addCleanup(server.stop)
        others = [connect(server.port) for _ in range(2 if crowded else 0)]
        self.addCleanup(lambda: [s.close() for s in others])
        time.sleep(0.2)  # accepted: the loop serves them beside the next
        got = [harness.exchange(server, request) for _ in range(answers)]
        server.stop()
        with open(log) as f:
            calls = {m.group(1) for m in re.finditer(r"^\d+\s+(\w+)\(", f.read(), re.M)}
        return got, calls

    def test_both_ways_are_tried_and_every_answer_is_whole(self):
        both, gathered = {"sendfile", "sendmsg"}, {"sendmsg"}
        page, picture = (GET, PAGE), (b"GET /screenshot.png HTTP/1.1\r\n\r\n", PICTURE)
        # Enough answers for the way not taken to be tried again.
        for source, crowded, (request, answer), calls, answers in [
                ("", False, picture, both, 40), ("", True, page, both, 40),
                ("memfd", False, picture, both, 40),
                ("memory", False, page, gathered, 5), ("memory", True, picture, gathered, 5)]:
            with self.subTest(source=source or "(first choice)", crowded=crowded, request=request[:20]):
                got, seen = self.calls_while_serving(source, crowded, request, answers)
                self.assertEqual([len(g) for g in got if g != answer], [])
                self.assertEqual(seen, calls)


class Security(unittest.TestCase):
    def serve(self, *args, **kw):
        server = harness.Server(*args, **kw)
        self.addCleanup(server.stop)
        return server

    def test_listens_on_127_0_0_1_alone(self):
        server = self.serve()
        with connect(server.port) as s:
            s.sendall(GET)
            self.assertEqual(read_answer(s), PAGE)
        for other in ["127.0.0.2", "127.1.2.3"]:
            with self.subTest(address=other), self.assertRaises(ConnectionRefusedError):
                connect(server.port, host=other).close()
        listening = []
        for table in ["/proc/net/tcp", "/proc/net/tcp6"]:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    local, state = line.split()[1], line.split()[3]
                    if state == "0A" and int(local.split(":")[1], 16) == server.port:
                        listening.append(local)
        self.assertEqual(listening, ["0100007F:%04X" % server.port])

    def traced(self, args, env=None):
        """The program under strace: every file, process and write call of every process."""
        log = tempfile.NamedTemporaryFile(prefix="quenlark-strace-", delete=False).name
        self.addCleanup(os.unlink, log)
        strace = ["strace", "-f", "-qq", "-s", "256", "-e", "trace=%file,%process,write,listen", "-o", log]
        server = Traced(strace + [harness.BIN] + list(args), env)
        self.addCleanup(server.stop)
        return server, log

    def test_requests_reach_no_file_process_or_output(self):
        server, log = self.traced(["--port", "0", "--no-open"])
        hostile = [b"GET /../../../../etc/passwd HTTP/1.1\r\n\r\n", b"GET /$(touch /tmp/quenlark-pwned) HTTP/1.1\r\n\r\n",
                   b"GET /`id`;sh -c id|id HTTP/1.1\r\n\r\n", b"GET /%s%s%s%n%n%x HTTP/1.1\r\n\r\n",
                   b"GET /screenshot.png/../../../etc/shadow\r\n\r\n", b"\x00\xff" * 1500,
                   b"GET /index.html HTTP/1.1\r\nHost: " + b"h" * 3000 + b"\r\n\r\n"]
        for request in hostile:
            with self.subTest(request=request[:40]), connect(server.port) as s:
                s.sendall(request)
                self.assertEqual(read_answer(s), answer_for(request))
        self.assertEqual(server.stop(), "")
        self.assertEqual(server.trailing_output, "")
        self.assertFalse(os.path.exists("/tmp/quenlark-pwned"))
        with open(log) as f:
            calls = [line.split(None, 1)[1] for line in f if " " in line]
        after = calls[next(i for i, c in enumerate(calls) if c.startswith("listen(")) + 1:]
        # After listening: the banner's one write and stdout's buffering check, and nothing else.
        after = [c for c in after if not c.startswith(("newfstatat(1, \"\"", "fstat(1,", "+++", "---"))]
        self.assertEqual(len(after), 1, after)
        self.assertTrue(after[0].startswith("write(1, \"Quenlark Player"), after)

    def test_no_shell_is_started(self):
        opener = harness.FakeOpener()
        self.addCleanup(opener.close)
        server, log = self.traced(["--port", "0", "--skin", "gravel", "--fullscreen"], env=opener.env)
        self.assertTrue(opener.calls(wait=5))
        server.stop()
        with open(log) as f:
            started = re.findall(r'exec\w*\("([^"]*)", \[(.*?)\]', f.read())
        programs = [(os.path.basename(path), argv) for path, argv in started]
        self.assertEqual(programs[0][0], "marlot-quenlark")
        address = "http://127.0.0.1:%d/?theme=github-dark&skin=gravel&fullscreen" % server.port
        # The opener's own children (the fake one is a script) are its business, not ours.
        opener_at = next(i for i, p in enumerate(programs) if p[0] == "xdg-open")
        self.assertEqual(programs[opener_at], ("xdg-open", '"xdg-open", "%s"' % address))
        self.assertEqual([p for p, _ in programs[:opener_at + 1] if p not in ("marlot-quenlark", "xdg-open")], [])
        self.assertNotIn("sh", [p for p, _ in programs[:opener_at + 1]])


class CommandLine(unittest.TestCase):
    """Hostile arguments: echoed as they are, never interpreted, never written elsewhere."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quenlark-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_here(self, args):
        p = subprocess.run([harness.BIN] + args, capture_output=True, cwd=self.dir, stdin=subprocess.DEVNULL,
                           timeout=20)
        return p.returncode, p.stdout, p.stderr

    def test_texts_from_arguments_are_not_formats(self):
        huge = "A" * 100000  # a single argument may hold at most 128 KiB
        cases = [
            (["%s%s%n%x"], 2, b"", b"unknown option %s%s%n%x\n"),
            (["--theme", "%n%n%n"], 2, b"", b"invalid theme %n%n%n\nThemes (20): "),
            (["--skin=" + huge], 2, b"", b"invalid skin " + huge.encode() + b"\n"),
            (["--port", "9" * 5000], 2, b"", b"invalid port " + b"9" * 5000 + b"\n"),
            (["--fullscreen"] * 20000 + ["--version"], 0, b"quenlark 1.0.0 (MARLOT player-578, 578/580)\n", b""),
            (["--theme=nord\xff\x01"], 2, b"", "invalid theme nord\xff\x01\n".encode("utf-8", "surrogateescape")),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args[0][:30]):
                got_status, got_out, got_err = self.run_here(args)
                self.assertEqual(got_status, status)
                self.assertEqual(got_out, out)
                self.assertEqual(got_err[:len(err)], err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_export_path_is_a_name_not_a_command(self):
        for name in ["$(touch pwned).png", "a;touch pwned|b&c.png", "`touch pwned`.png", "-x.png", "%s%n.png"]:
            with self.subTest(name=name):
                status, out, err = self.run_here(["--screenshot", name])
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, ("screenshot: %s (embedded demo-playing capture, theme=github-dark)\n"
                                       % name).encode())
                self.assertEqual(os.listdir(self.dir), [name])
                with open(os.path.join(self.dir, name), "rb") as f:
                    self.assertEqual(f.read(), PICTURE_BODY)
                os.unlink(os.path.join(self.dir, name))
        os.mkdir(os.path.join(self.dir, "taken.png"))
        self.assertEqual(self.run_here(["--screenshot", "taken.png"]), (1, b"", b"screenshot: Is a directory\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
