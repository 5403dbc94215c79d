"""A fair table: no local client keeps the user from the page, no answer already
handed to the system is cut by a late reset, and no live connection is closed for a
newcomer that has already gone. Natively and under Wine."""
import os
import socket
import statistics
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PAGE = harness.expected_answer(harness.PAGE, harness.asset("index.html"))
PICTURE = harness.expected_answer(harness.PICTURE, harness.asset("screenshot.png"))
GET = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
GET_PICTURE = b"GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
CONN_MAX = 128
GRACE_S = 0.5


def connect(port, receive_buffer=None, segment=None, timeout=20):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if segment:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, segment)
    s.settimeout(timeout)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        raise
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def closed_by_server(s):
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def timed_ask(port, request=GET):
    """The whole answer to one request and how long it took from the connect."""
    started = time.monotonic()
    try:
        with connect(port, timeout=10) as s:
            s.sendall(request)
            return harness.read_all(s), time.monotonic() - started
    except socket.timeout:
        return b"", time.monotonic() - started


def read_slowly(s, piece, pause):
    """Reads to the end, piece bytes at a time with pause between; a reset ends it."""
    chunks = []
    while True:
        try:
            data = s.recv(piece)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
        time.sleep(pause)
    return b"".join(chunks)


class Load:
    """Background peers until stopped: threads running one loop each."""

    def __init__(self, threads, loop):
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=loop, args=(self.stopping,), daemon=True) for _ in range(threads)]
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(15)


# Its waits measure the loop on this machine; an emulated one (qemu) turns far more slowly.
@unittest.skipIf("qemu" in " ".join(harness.RUNNER), "waits are measured natively and under Wine")
class Fair(unittest.TestCase):
    """Each test gets its own server, so that the table starts empty."""

    def setUp(self):
        self.server = harness.Server()
        self.port = self.server.port
        self.peers = []
        self.addCleanup(self.finish)

    def finish(self):
        for s in self.peers:
            s.close()
        err = self.server.stop()
        self.assertEqual((err, self.server.trailing_output), ("", ""), "printed while serving")

    def hold_silent(self, n):
        held = [connect(self.port) for _ in range(n)]
        self.peers += held
        return held

    def test_tricklers_do_not_keep_the_user_from_the_page(self):
        # 128 peers that take the picture at about 5 KB/s (a 2 KB window, 536-byte
        # segments, a read every 0.5 s) and come back whenever they are dropped.
        def trickle(stopping):
            s = None
            while not stopping.is_set():
                if s is None:
                    try:
                        s = connect(self.port, receive_buffer=2048, segment=536, timeout=2)
                        s.sendall(GET_PICTURE)
                        s.setblocking(False)
                    except OSError:
                        s = None
                        continue
                stopping.wait(0.5)
                try:
                    if s.recv(4096) == b"":
                        raise ConnectionResetError
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    s = None
            if s:
                s.close()

        load = Load(CONN_MAX, trickle)
        try:
            time.sleep(1.5)  # all of them in the table, past their first second
            waits = []
            for _ in range(3):
                answer, took = timed_ask(self.port)
                self.assertEqual(answer, PAGE)
                waits.append(took)
        finally:
            load.stop()
        self.assertLess(max(waits), 3.0, "the user's page took %s s" % ["%.2f" % w for w in waits])

    def test_a_flood_of_silent_connects_does_not_keep_the_user_waiting(self):
        # Four threads connect as fast as they can, send nothing and hold each
        # connection for a moment, so that the table is always full of fresh ones.
        def flood(stopping):
            held = []
            while not stopping.is_set():
                try:
                    s = socket.socket()
                    s.settimeout(2)
                    s.connect(("127.0.0.1", self.port))
                    held.append(s)
                except OSError:
                    s.close()
                if len(held) > 150:
                    held.pop(0).close()
            for s in held:
                s.close()

        load = Load(4, flood)
        try:
            time.sleep(0.5)
            waits = []
            for _ in range(9):
                answer, took = timed_ask(self.port)
                self.assertEqual(answer, PAGE)
                waits.append(took)
                time.sleep(0.1)
        finally:
            load.stop()
        shown = ["%.2f" % w for w in waits]
        self.assertLess(statistics.median(waits), 1.0, "waits %s s" % shown)
        self.assertLess(max(waits), 3.0, "waits %s s" % shown)

    def test_live_silent_connections_outlast_peers_that_connect_and_close(self):
        # A browser's preconnected sockets: a full table of them, past their grace,
        # while eight threads connect and close (half with a reset). None of the live
        # may go before its idle limit; a newcomer that speaks then gets its answer.
        live = self.hold_silent(CONN_MAX)
        time.sleep(GRACE_S + 0.1)

        def connect_and_close(stopping):
            n = 0
            while not stopping.is_set():
                try:
                    s = socket.socket()
                    s.settimeout(0.5)
                    s.connect(("127.0.0.1", self.port))
                    if n % 2:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                    s.close()
                    n += 1
                except OSError:
                    s.close()

        load = Load(8, connect_and_close)
        try:
            time.sleep(1.5)
        finally:
            load.stop()
        self.assertEqual([i for i, s in enumerate(live) if closed_by_server(s)], [], "live connections closed")
        # Which one gives way to it is a bounds test's; here the loop goes on serving.
        answer, _ = timed_ask(self.port)
        self.assertEqual(answer, PAGE)


def ask_again(s):
    try:
        s.send(GET)
    except OSError:
        pass  # reset already


def slow_reader_asks_again(port):
    """A reader with a 4 KB window at about 200 KB/s, which sends a second request
    2.5 s in, after the time an answered connection lingers."""
    with connect(port, receive_buffer=4096) as s:
        s.sendall(GET_PICTURE)
        later = threading.Timer(2.5, ask_again, (s,))
        later.start()
        try:
            return read_slowly(s, 4096, 0.02)
        finally:
            later.cancel()


def slow_body_then_read(port, seconds=3.0):
    """A POST whose body takes seconds to send; its answer is read only afterwards,
    as a blocking client does."""
    pieces = 30
    with connect(port) as s:
        s.sendall(b"POST /screenshot.png HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (pieces * 1000))
        for _ in range(pieces):
            time.sleep(seconds / pieces)
            try:
                s.sendall(b"b" * 1000)
            except OSError:
                break  # reset: the read below shows what it cost
        return harness.read_all(s)


class NoResetInFlight(unittest.TestCase):
    """Peers that take their answer within its deadline get every byte, every time."""

    TRIES = 20

    def serve(self):
        server = harness.Server()
        self.addCleanup(server.stop)
        return server

    def test_late_bytes_after_the_answer_cut_nothing(self):
        server = self.serve()
        cases = [("slow reader asks again", slow_reader_asks_again), ("slow POST body", slow_body_then_read)]
        with ThreadPoolExecutor(len(cases) * self.TRIES) as pool:
            got = [(name, pool.submit(f, server.port)) for name, f in cases for _ in range(self.TRIES)]
            got = [(name, future.result()) for name, future in got]
        for name, _ in cases:
            with self.subTest(case=name):
                cut = [len(g) for n, g in got if n == name and g != PICTURE]
                self.assertEqual(cut, [], "%d of %d cut (bytes read: %s of %d)"
                                 % (len(cut), self.TRIES, cut[:5], len(PICTURE)))

    def test_a_newcomer_at_a_full_table_costs_no_answer_in_flight(self):
        # The table: silent connections past their grace, and clients still sending
        # their bodies with their answers owed; as many newcomers as those clients
        # come while they send. The silent ones give way, never an owed answer.
        server = self.serve()
        silent = [connect(server.port) for _ in range(CONN_MAX - self.TRIES)]
        self.addCleanup(lambda: [s.close() for s in silent])
        time.sleep(GRACE_S + 0.1)
        with ThreadPoolExecutor(self.TRIES * 2) as pool:
            senders = [pool.submit(slow_body_then_read, server.port, 1.5) for _ in range(self.TRIES)]
            time.sleep(0.5)
            newcomers = [pool.submit(timed_ask, server.port) for _ in range(self.TRIES)]
            answers = [f.result()[0] for f in newcomers]
            owed = [f.result() for f in senders]
        self.assertEqual([len(a) for a in owed if a != PICTURE], [], "answers in flight cut")
        self.assertEqual([len(a) for a in answers if a != PAGE], [], "newcomers not answered")


if __name__ == "__main__":
    unittest.main(verbosity=2)
