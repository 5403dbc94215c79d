"""Every answer the server owes arrives whole, whatever the client sends after its
request and whenever: the server's close must never let a late byte reset the
connection while part of the answer is still on its way. Run on the host's
loopback, and natively once more inside a network namespace whose loopback has
realistic buffers, where the page too outgrows them."""
import os
import socket
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PAGE = harness.expected_answer(harness.PAGE, harness.asset("index.html"))
PICTURE = harness.expected_answer(harness.PICTURE, harness.asset("screenshot.png"))
ASSETS = [("page", b"/", PAGE), ("picture", b"/screenshot.png", PICTURE)]

LATE = 0.002  # the gap before a client's second write
# (name, first write, second write after LATE or None): every way a client may go on
# sending after its request, and the plain request beside them.
SENDERS = [
    ("whole GET", b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", None),
    ("GET, its body in a second write", b"GET %s HTTP/1.1\r\nContent-Length: 5\r\n\r\n", b"hello"),
    ("a second request pipelined", b"GET %s HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\n\r\n"),
    ("request and extra bytes in one write", b"GET %s HTTP/1.1\r\n\r\nextra", None),
    ("POST, its body late", b"POST %s HTTP/1.1\r\nContent-Length: 5\r\n\r\n", b"hello"),
]
# qemu serves far more slowly: fewer rounds keep the suite quick there.
ROUNDS = {1: 4, 8: 2} if "qemu" in " ".join(harness.RUNNER) else {1: 10, 8: 5}

IN_NAMESPACE = "QUENLARK_OWED_IN_NAMESPACE"
# A loopback as a real network link has it: Ethernet's MTU and 64 KiB socket buffers at most.
NAMESPACE_SETUP = ("ip link set lo mtu 1500 up && "
                   "echo '4096 16384 65536' > /proc/sys/net/ipv4/tcp_wmem && "
                   "echo '4096 65536 65536' > /proc/sys/net/ipv4/tcp_rmem")


def one_exchange(port, first, second):
    """One client as the table says; gives what it read up to the server's close."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(first)
        if second is not None:
            time.sleep(LATE)
            try:
                s.sendall(second)
            except OSError:
                pass  # a reset already: the read below shows what it cost
        return harness.read_all(s)


class OwedAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_every_answer_arrives_whole(self):
        cases = [(asset, answer, sender, first % path, second, conns)
                 for asset, path, answer in ASSETS for sender, first, second in SENDERS for conns in (1, 8)]
        for asset, answer, sender, first, second, conns in cases:
            with self.subTest(asset=asset, sender=sender, connections=conns):
                with ThreadPoolExecutor(conns) as pool:
                    got = list(pool.map(lambda _: one_exchange(self.server.port, first, second),
                                        range(conns * ROUNDS[conns])))
                cut = sorted(len(g) for g in got if g != answer)
                self.assertEqual(cut, [], "%d of %d answers not whole (bytes read: %s of %d)"
                                 % (len(cut), len(got), cut[:5], len(answer)))


@unittest.skipIf(harness.RUNNER or os.environ.get(IN_NAMESPACE), "natively, from the host only")
class OwedAnswersWithSmallBuffers(unittest.TestCase):
    def test_in_a_network_namespace(self):
        probe = subprocess.run(["unshare", "-n", "sh", "-c", NAMESPACE_SETUP], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace here: %s" % probe.stderr.decode().strip())
        run = subprocess.run(["unshare", "-n", "sh", "-c", NAMESPACE_SETUP + ' && exec "$@"', "sh",
                              sys.executable, os.path.abspath(__file__), "OwedAnswers"],
                             env=dict(os.environ, **{IN_NAMESPACE: "1"}), capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr.decode()[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
