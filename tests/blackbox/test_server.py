"""The loopback server of the real program, over 127.0.0.1 on a port the system picks."""
import os
import shutil
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PAGE = harness.expected_answer(harness.PAGE, harness.asset("index.html"))
PICTURE = harness.expected_answer(harness.PICTURE, harness.asset("screenshot.png"))


def reset(s):
    """Closes with a reset instead of an orderly end, as a vanished peer does."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server()

    @classmethod
    def tearDownClass(cls):
        err = cls.server.stop()
        assert err == "" and cls.server.trailing_output == "", "printed while serving: %r %r" % (
            err, cls.server.trailing_output)

    def ask(self, request):
        return harness.exchange(self.server, request)

    def test_which_asset_answers(self):
        cases = [
            (b"GET /?theme=github-dark&skin= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", PAGE),
            (b"GET /screenshot.png HTTP/1.1\r\n\r\n", PICTURE),
            (b"GET /?x=screenshot.png HTTP/1.1\r\n\r\n", PICTURE),
            (b"GET /a/b/screenshot.png.old HTTP/1.1\r\n\r\n", PICTURE),
            (b"GET / HTTP/1.1\r\nReferer: http://127.0.0.1/screenshot.png\r\n\r\n", PICTURE),
            (b"GET /SCREENSHOT.PNG HTTP/1.1\r\n\r\n", PAGE),
            (b"GET /screenshot%2Epng HTTP/1.1\r\n\r\n", PAGE),
            (b"GET /favicon.ico HTTP/1.1\r\n\r\n", PAGE),
            (b"GET /skins/leather_red_02.jpg HTTP/1.1\r\n\r\n", PAGE),
            (b"HEAD / HTTP/1.1\r\n\r\n", PAGE),
            (b"POST /screenshot.png HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", PICTURE),
            (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", PAGE),  # a TLS hello is not HTTP at all
            (b"GET /x\x00screenshot.png HTTP/1.1\r\n\r\n", PAGE),  # the text ends at a zero byte
        ]
        for request, answer in cases:
            with self.subTest(request=request[:40]):
                self.assertEqual(self.ask(request), answer)

    def test_only_the_first_2047_bytes_count(self):
        self.assertEqual(self.ask(b"GET /" + b"a" * 2042 + b"screenshot.png"), PAGE)
        # The unread rest must not cost the answer: a small receive window keeps most
        # of it queued on the server's side when the server is done with the request.
        for body, answer in [(b"screenshot.png", PICTURE), (b"", PAGE)]:
            with self.subTest(answer=answer[:60]):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                s.connect(("127.0.0.1", self.server.port))
                s.sendall(b"GET /" + b"a" * 2028 + body + b"b" * 30000)
                time.sleep(0.3)
                self.assertEqual(harness.read_all(s), answer)
                s.close()

    def test_only_the_first_piece_counts(self):
        with self.server.connect() as s:
            s.sendall(b"GET /screen")
            time.sleep(0.3)
            try:
                s.sendall(b"shot.png HTTP/1.1\r\n\r\n")
            except OSError:
                pass  # the server may have answered and closed already
            self.assertEqual(harness.read_all(s), PAGE)

    def test_one_request_per_connection(self):
        with self.server.connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\n\r\n")
            self.assertEqual(harness.read_all(s), PAGE)
            try:
                s.sendall(b"GET /screenshot.png HTTP/1.1\r\n\r\n")
            except OSError:
                pass
            self.assertEqual(harness.read_all(s), b"")

    def test_peers_that_go_away_leave_the_server_serving(self):
        with self.server.connect():
            pass  # closed without sending anything
        s = self.server.connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /screenshot.png HTTP/1.1\r\n\r\n")
        s.recv(100)
        reset(s)  # vanishes in the middle of the body
        s = self.server.connect()
        s.sendall(b"GET / HTTP/1")
        reset(s)
        self.assertEqual(self.ask(b"GET /screenshot.png HTTP/1.1\r\n\r\n"), PICTURE)

    def test_idle_sockets_do_not_delay_an_answer(self):
        idle = [self.server.connect() for _ in range(20)]
        try:
            time.sleep(0.2)
            started = time.monotonic()
            self.assertEqual(self.ask(b"GET / HTTP/1.1\r\n\r\n"), PAGE)
            self.assertLess(time.monotonic() - started, 1.0)
        finally:
            for s in idle:
                s.close()

    def test_a_half_closed_slow_reader_keeps_the_server_idle(self):
        # Some tools end their sending side right after the request. Windows reports
        # that end as a hang-up on every wait, though the answer is still going out.
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.server.port))
        with s:
            s.sendall(b"GET /screenshot.png HTTP/1.1\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            got = s.recv(4096)
            before, started = harness.cpu_seconds(self.server.proc.pid), time.monotonic()
            while time.monotonic() - started < 1.5:
                got += s.recv(4096)
                time.sleep(0.02)
            share = (harness.cpu_seconds(self.server.proc.pid) - before) / (time.monotonic() - started)
            got += harness.read_all(s)
        self.assertEqual(got, PICTURE)
        self.assertLess(share, 0.1, "busy while a half-closed peer reads slowly")

    def test_a_silent_connection_is_closed_after_five_seconds(self):
        with self.server.connect(timeout=15) as s:
            started = time.monotonic()
            self.assertEqual(harness.read_all(s), b"")
            self.assertGreater(time.monotonic() - started, 4.0)
            self.assertLess(time.monotonic() - started, 8.0)


# What --verbose says for each value of the switch that tests use to start the
# chain of body sources lower down. Windows has the gather send alone.
SOURCE_LINES = [
    ("", "answers: bodies by sendfile from the executable file"),
    ("memfd", "answers: bodies by sendfile from sealed memory files (not from the executable file: "
              "QUENLARK_BODY_SOURCE asks for less)"),
    ("memory", "answers: bodies by gather send from memory (not from the executable file: QUENLARK_BODY_SOURCE "
               "asks for less; no sealed memory file: QUENLARK_BODY_SOURCE asks for less)"),
]
WINDOWS_LINE = "answers: bodies by gather send from memory"
REQUESTS = [b"GET / HTTP/1.1\r\n\r\n", b"GET /screenshot.png HTTP/1.1\r\n\r\n"]


def interpreter(path):
    """The dynamic loader that a 64-bit ELF program names, or None (static, not ELF)."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:5] != b"\x7fELF\x02":
            return None
        phoff, = struct.unpack_from("<Q", head, 32)
        entry_size, entries = struct.unpack_from("<HH", head, 54)
        for i in range(entries):
            f.seek(phoff + i * entry_size)
            kind, _, offset, _, _, size = struct.unpack("<IIQQQQ", f.read(40))
            if kind == 3:  # PT_INTERP
                f.seek(offset)
                return f.read(size).rstrip(b"\0").decode()
    return None


class BodySources(unittest.TestCase):
    """The bodies are sent from the executable file, a memfd copy or memory: each
    must give the embedded bytes, to a connection served alone and to one served
    beside another (the two may go out by different sends)."""

    def start(self, source="", binary=harness.BIN, args=()):
        env = dict(os.environ, QUENLARK_BODY_SOURCE=source)
        server = harness.Server(tuple(args) + ("--verbose", "--port", "0", "--no-open"), env=env, binary=binary)
        self.addCleanup(server.stop)
        return server, harness.console_text(server.proc.stdout.readline()).rstrip("\n")

    def answers(self, server):
        got = [harness.exchange(server, r) for r in REQUESTS]
        with server.connect():
            time.sleep(0.1)  # accepted: from now on the loop serves more than one connection
            got += [harness.exchange(server, r) for r in REQUESTS]
        return got

    def test_every_source_serves_the_embedded_bytes(self):
        for source, line in SOURCE_LINES:
            with self.subTest(source=source or "(first choice)"):
                server, said = self.start(source)
                self.assertEqual(said, WINDOWS_LINE if harness.WINDOWS else line)
                self.assertEqual(self.answers(server), [PAGE, PICTURE] * 2)

    @unittest.skipIf(harness.WINDOWS, "bodies come from memory on Windows")
    def test_an_executable_replaced_while_running_changes_no_byte(self):
        folder = tempfile.mkdtemp(prefix="quenlark-exe-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        running = os.path.join(folder, "marlot-quenlark")
        shutil.copy2(harness.BIN, running)
        # Another build of the same layout: the same program with other assets.
        with open(harness.BIN, "rb") as f:
            other = bytearray(f.read())
        for body in (harness.asset("index.html"), harness.asset("screenshot.png")[:65536]):
            at = other.find(body)
            self.assertGreaterEqual(at, 0, "asset not found in the program file")
            other[at:at + len(body)] = bytes(b ^ 0x5A for b in body)
        newer = running + ".new"
        with open(newer, "wb") as f:
            f.write(other)
        os.chmod(newer, 0o755)

        server, said = self.start(binary=running)
        self.assertEqual(said, SOURCE_LINES[0][1])
        self.assertEqual(harness.exchange(server, REQUESTS[1]), PICTURE)
        os.rename(newer, running)  # as a package upgrade does
        self.assertEqual(self.answers(server), [PAGE, PICTURE] * 2)
        # The new file serves its own bytes: an answer read from the path would show it.
        upgraded, _ = self.start(binary=running)
        self.assertNotEqual(harness.exchange(upgraded, REQUESTS[1]), PICTURE)

    def test_an_executable_file_that_is_not_the_program_falls_back_to_a_copy(self):
        # Started through its loader, the program's /proc/self/exe is the loader.
        loader = interpreter(harness.BIN)
        if harness.RUNNER or harness.WINDOWS or not loader:
            self.skipTest("a dynamically linked program run natively")
        server, said = self.start(binary=loader, args=[harness.BIN])
        self.assertEqual(said, "answers: bodies by sendfile from sealed memory files (not from the executable "
                               "file: the file's bytes differ from the loaded ones)")
        self.assertEqual(self.answers(server), [PAGE, PICTURE] * 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
