"""What the reliability suites share: the black-box harness, the answers, and what
/proc tells of the running server."""
import os
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))
import harness  # noqa: E402,F401  (QUENLARK_BIN, QUENLARK_RUNNER, QUENLARK_PAGE_DIR)
from harness import closed_by_server, cpu_share  # noqa: E402,F401

PAGE_BODY = harness.asset("index.html")
PICTURE_BODY = harness.asset("screenshot.png")
PAGE = harness.expected_answer(harness.PAGE, PAGE_BODY)
PICTURE = harness.expected_answer(harness.PICTURE, PICTURE_BODY)
# The answer that cannot sit whole in the socket buffers of a peer that stops reading:
# the picture once it is the real one, the page while the picture is a stand-in.
BIG_REQUEST, BIG = ((b"GET /screenshot.png HTTP/1.1\r\n\r\n", PICTURE) if len(PICTURE) >= len(PAGE)
                    else (b"GET / HTTP/1.1\r\n\r\n", PAGE))
# A slow peer: the smallest receive buffer the system grants, and small segments,
# which also keep the server's send buffer small (the system sizes it by segments),
# so that a big answer waits in the server for the peer to take it.
SMALL_WINDOW = 2048
SMALL_SEGMENT = 536


def answer_for(request):
    """The answer owed to a request that arrived in one piece."""
    text = request[:2047].split(b"\0", 1)[0]
    return PICTURE if b"screenshot.png" in text else PAGE


def connect(port, small_window=False, timeout=10, host="127.0.0.1", small_segments=None, receive_buffer=None):
    """small_window makes a slow peer; with small_segments=False the server's system
    still takes the whole answer at once, and only the peer's side holds it back.
    Without small_window, receive_buffer sets the size of the peer's receive buffer."""
    s = socket.socket()
    if small_window:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_WINDOW)
    elif receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if small_window if small_segments is None else small_segments:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, SMALL_SEGMENT)
    s.settimeout(timeout)
    try:
        s.connect((host, port))
    except OSError:
        s.close()
        raise
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def reset(s):
    """Closes with a reset instead of an orderly end, as a vanished peer does."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def server_side_state(server_port, s):
    """The TCP state of the server's end of connection s, from /proc/net/tcp:
    "01" while the server still has answer to hand over, "04"/"05" (FIN_WAIT) once it
    has handed over all and sent its end; None when it has closed."""
    client_port = s.getsockname()[1]
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) == client_port:
                return fields[3]
    return None


def partial_sends_possible(server_port):
    """Whether the biggest answer outgrows what the system buffers for a slow peer,
    so that the server itself has to wait for the peer (not true of a stand-in picture)."""
    with connect(server_port, small_window=True) as s:
        s.sendall(BIG_REQUEST)
        time.sleep(0.3)
        return server_side_state(server_port, s) == "01"


def run_queue_seconds(pid):
    """How long the process's main thread has waited for a CPU, runnable but not
    running, since it started (/proc/PID/schedstat's second field); 0 when unknown."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return 0.0


def wineserver_pid():
    """The wineserver of this run's prefix (WINEPREFIX), or None."""
    prefix = os.environ.get("WINEPREFIX", "").encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name, "rb") as f:
                if not f.read().startswith(b"wineserver"):
                    continue
            with open("/proc/%s/environ" % name, "rb") as f:
                if prefix and b"WINEPREFIX=" + prefix in f.read().split(b"\0"):
                    return int(name)
        except OSError:
            continue
    return None


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_until(condition, seconds, step=0.01):
    """Polls condition for at most seconds; gives its last value."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)
