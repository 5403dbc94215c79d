"""No crowd of local peers keeps the page from the user or from a real browser,
however they read (or do not) and however they send, and no answer is decided by
another connection's bytes. Each attack gets a
server of its own, and they all run side by side, so that the suite takes about
as long as its longest attack. Natively and under Wine."""
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PAGE = harness.expected_answer(harness.PAGE, harness.asset("index.html"))
GET = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
GET_PICTURE = b"GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# A request in two pieces whose second names the picture: read into the wrong
# buffer, it would decide someone else's answer (it is shorter than the user's GET,
# so that the name lies inside what the user sent).
FIRST_PIECE = b"GET /screenshot.png HTTP/1.1\r\n"
SECOND_PIECE = b"X: screenshot.png\r\n\r\n"
CONN_MAX = 128
USER_LIMIT_S = 3.0
TCP_ESTABLISHED = 1


def still_connected(s):
    """Whether the server has neither closed nor reset s, without reading from it."""
    try:
        info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
    except OSError:
        return False
    return info[0] == TCP_ESTABLISHED


class Crowd:
    """count peers that each send a request and then read at rate bytes a second
    (0: never), all driven by one thread until stopped. With come_back, a peer
    that the server closes connects and asks again at once."""

    TICK = 0.05

    def __init__(self, port, count, request=GET_PICTURE, window=None, segment=None, rate=0, come_back=False,
                 second_piece=None, half_close=False, trickle=False):
        self.port, self.request, self.window, self.segment = port, request, window, segment
        self.rate, self.come_back, self.second_piece = rate, come_back, second_piece
        self.half_close, self.trickle = half_close, trickle
        self.peers = [self.join() for _ in range(count)]
        self.peers = [s for s in self.peers if s]
        if second_piece:
            time.sleep(0.05)
            for s in self.peers:
                s.send(second_piece)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def join(self):
        s = socket.socket()
        if self.window:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.window)
        if self.segment:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, self.segment)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", self.port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(FIRST_PIECE if self.second_piece else self.request[:1] if self.trickle else self.request)
            if self.half_close:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        return s

    def read(self, s, budget):
        try:
            while budget > 0:
                data = s.recv(min(budget, 65536))
                if not data:
                    return False
                budget -= len(data)
        except BlockingIOError:
            pass
        except OSError:
            return False
        return True

    def run(self):
        per_tick = int(self.rate * self.TICK)
        ticks = 0
        while not self.stopping.wait(self.TICK):
            ticks += 1
            for i, s in enumerate(self.peers):
                if self.trickle:  # the rest of the request a byte a tick, then header lines on and on
                    text = self.request + b"X: y\r\n" * 1000
                    try:
                        s.send(text[ticks:ticks + 1])
                    except OSError:
                        pass
                alive = self.read(s, per_tick) if per_tick else (not self.come_back or still_connected(s))
                if not alive and self.come_back:
                    s.close()
                    self.peers[i] = self.join() or s

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        for s in self.peers:
            s.close()


def timed_ask(port):
    """The user's page: what came and how long it took from the connect."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(GET)
            return harness.read_all(s), time.monotonic() - started
    except OSError:
        return b"", time.monotonic() - started


class Browser:
    """A real headless Chromium (browser.mjs), loading addresses side by side."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser.mjs")
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

    @classmethod
    def missing(cls):
        """Why none can be started here, or None."""
        if not shutil.which("node") or not os.path.exists("/usr/bin/chromium"):
            return "no node or no /usr/bin/chromium"
        if not os.path.isdir(os.path.join(cls.ROOT, "node_modules", "puppeteer-core")):
            return "no puppeteer-core (npm ci installs it)"
        return None

    def __init__(self):
        self.proc = subprocess.Popen(["node", self.SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the browser did not start")
        self.lock = threading.Lock()
        self.results, self.arrived = {}, threading.Condition()
        self.next_id = 0
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        for line in self.proc.stdout:
            key, ms, title = (line.rstrip("\n").split(" ", 2) + ["", ""])[:3]
            with self.arrived:
                self.results[key] = (int(ms) / 1000.0 if ms != "-1" else None, title)
                self.arrived.notify_all()

    def load(self, port):
        """(seconds until the page's document had come or None, its title or why not)."""
        with self.lock:
            self.next_id += 1
            key = str(self.next_id)
            self.proc.stdin.write("%s http://127.0.0.1:%d/?theme=github-dark&skin=\n" % (key, port))
        with self.arrived:
            self.arrived.wait_for(lambda: key in self.results, 20)
            return self.results.get(key, (None, "no answer from the browser"))

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def user_tries(port, at):
    """The user asks at each of the given seconds from now; gives (at, answer, took)."""
    start = time.monotonic()
    got = []
    for when in at:
        time.sleep(max(0.0, start + when - time.monotonic()))
        answer, took = timed_ask(port)
        got.append((when, answer == PAGE, took))
    return got


# (name, crowd of 128 unless said, the user's tries in seconds from the crowd's
# arrival, when a real browser loads the page meanwhile)
NON_READERS = [("%s, %s window" % (what, window_name), dict(request=request, window=window), (1.5, 6.5), 4.0)
               for what, request in [("picture", GET_PICTURE), ("page", GET)]
               for window_name, window in [("default", None), ("4 KB", 4096)]]
READERS = [("reading the picture at %d KiB/s" % (rate // 1024), dict(rate=rate), (1.5, 6.5), 4.0)
           for rate in (70 * 1024, 200 * 1024)]
# Their requests end early or never: answered at the first byte, then drained.
ODD_SENDERS = [("non-readers that half-close", dict(half_close=True), (1.5, 6.5), 4.0),
               ("non-readers that trickle their requests", dict(trickle=True), (1.5, 6.5), 4.0)]
COMING_BACK = [("258 non-readers that come back", dict(count=258, come_back=True), (2.5, 7.5, 12.5, 17.5, 22.5),
                10.0)]
ATTACKS = NON_READERS + READERS + ODD_SENDERS + COMING_BACK


def attack_and_ask(params, at, browser, browser_at):
    """The user's tries, and the browser's load (None without a browser)."""
    server = harness.Server()
    loaded = []
    try:
        params = dict(params)
        crowd = Crowd(server.port, params.pop("count", CONN_MAX), **params)
        if browser:
            later = threading.Timer(browser_at, lambda: loaded.append(browser.load(server.port)))
            later.start()
        try:
            tries = user_tries(server.port, at)
            if browser:
                later.join(30)
            return tries, loaded[0] if loaded else None
        finally:
            crowd.stop()
    finally:
        server.stop()


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and (hard == resource.RLIM_INFINITY or soft < hard):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# Its waits measure the loop on this machine; an emulated one (qemu) turns far more slowly.
@unittest.skipIf("qemu" in " ".join(harness.RUNNER), "waits are measured natively and under Wine")
class Crowds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_descriptor_limit()
        cls.no_browser = Browser.missing()
        cls.browser = None if cls.no_browser else Browser()

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()

    def test_the_user_gets_the_page_within_3_s_whatever_the_crowd_does(self):
        with ThreadPoolExecutor(len(ATTACKS)) as pool:
            results = [(name, pool.submit(attack_and_ask, params, at, self.browser, browser_at))
                       for name, params, at, browser_at in ATTACKS]
            results = [(name, f.result()) for name, f in results]
        for name, (tries, loaded) in results:
            with self.subTest(attack=name):
                late = ["at %.1f s: %s after %.2f s" % (at, "page" if ok else "no page", took)
                        for at, ok, took in tries if not ok or took >= USER_LIMIT_S]
                self.assertEqual(late, [], "%d of %d tries" % (len(late), len(tries)))
            with self.subTest(attack=name, client="chromium"):
                if not self.browser:
                    self.skipTest(self.no_browser)
                took, title = loaded or (None, "not loaded")
                self.assertIsNotNone(took, title)
                self.assertNotEqual(title, "(no player)")
                self.assertLess(took, USER_LIMIT_S, "Chromium had the page after %.2f s" % took)

    def test_no_answer_is_decided_by_another_connections_bytes(self):
        # 128 writers whose requests came in two pieces, the second still unread when
        # they give way to the user, 20 times over.
        server = harness.Server()
        self.addCleanup(server.stop)
        crowd = Crowd(server.port, CONN_MAX, window=2048, segment=536, second_piece=SECOND_PIECE)
        self.addCleanup(crowd.stop)
        time.sleep(1.5)  # past their first second: they may give way
        wrong = [(i, took) for i, (at, ok, took) in enumerate(user_tries(server.port, [0] * 20)) if not ok]
        self.assertEqual(wrong, [], "tries that did not get the page")
        # Those that gave way were reset: nothing of their answers stays queued.
        self.assertEqual(harness.orphaned_bytes(server.port), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
