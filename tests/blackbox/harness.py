"""Runs the real program (natively, or the .exe under Wine) for the black-box tests."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN = os.environ["QUENLARK_BIN"]
RUNNER = [r for r in [os.environ.get("QUENLARK_RUNNER", "")] if r]
PAGE_DIR = os.environ.get("QUENLARK_PAGE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "page"))
WINDOWS = BIN.lower().endswith(".exe")
# Wine takes a second or two to start a process.
START_TIMEOUT = 30 if WINDOWS else 5


def asset(name):
    with open(os.path.join(PAGE_DIR, name), "rb") as f:
        return f.read()


def console_text(raw):
    """The program's console output; a Windows console writes CRLF line ends."""
    text = raw.decode("utf-8")
    return text.replace("\r\n", "\n") if WINDOWS else text


class FakeOpener:
    """A fake xdg-open first on PATH that records each address it is handed.

    Under Wine, the shell's start goes through winebrowser to the host's xdg-open,
    so the same fake sees the Windows hand-off too. A chatty one writes to its
    standard output and error, as browsers do; a lingering one stays, as a browser
    does (until kill_lingering)."""

    def __init__(self, chatty=False, linger=False):
        self.dir = tempfile.mkdtemp(prefix="quenlark-open-")
        self.log = os.path.join(self.dir, "calls")
        script = os.path.join(self.dir, "xdg-open")
        with open(script, "w") as f:
            # Also counts the sockets it inherited (the program's must not reach the
            # browser) and notes its session, its process group and its streams.
            f.write('#!/bin/sh\n'
                    'a=$1; n=$#; s=$(ls -l /proc/$$/fd 2>/dev/null | grep -c socket:)\n'
                    'read -r st < /proc/$$/stat; set -- ${st##*) }\n'
                    'printf "%s|%s|%s %s %s|%s %s %s|%s\\n" "$n" "$s" "$$" "$4" "$3" "$(readlink /proc/$$/fd/0)" '
                    '"$(readlink /proc/$$/fd/1)" "$(readlink /proc/$$/fd/2)" "$a" >> "' + self.log + '"\n')
            if chatty:
                f.write('echo "opener: opening in a new window"; echo "opener: no GPU, falling back" >&2\n')
            if linger:
                f.write('exec sleep 60\n')
        os.chmod(script, 0o755)
        self.env = dict(os.environ, PATH=self.dir + os.pathsep + os.environ["PATH"])
        self.processes = []

    def calls(self, wait=0.0):
        """The recorded calls as (argument count, first argument). Beside them:
        inherited_sockets, what each call had inherited; processes, each call's
        (pid, session, process group); streams, where its fds 0, 1 and 2 led."""
        end = time.time() + wait
        while True:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    lines = f.read().splitlines()
                if lines or time.time() >= end:
                    # Wine's winebrowser escapes the blanks of the address on its way out.
                    if WINDOWS:
                        lines = [l.replace("%20", " ") for l in lines]
                    fields = [l.split("|", 4) for l in lines]
                    self.inherited_sockets = [int(f[1]) for f in fields]
                    self.processes = [tuple(int(n) for n in f[2].split()) for f in fields]
                    self.streams = [tuple(f[3].split(" ")) for f in fields]
                    return [(f[0], f[4]) for f in fields]
            elif time.time() >= end:
                return []
            time.sleep(0.05)

    def kill_lingering(self):
        for pid, _, _ in self.processes:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def close(self):
        self.kill_lingering()
        shutil.rmtree(self.dir, ignore_errors=True)


def run(args, env=None, timeout=None, wrapper=(), stdout=subprocess.PIPE, preexec_fn=None):
    """Runs the program to its end (under wrapper, a command to run it with);
    gives (status, stdout, stderr) as text, stdout empty when it went elsewhere."""
    p = subprocess.run(list(wrapper) + RUNNER + [BIN] + args, stdout=stdout, stderr=subprocess.PIPE, env=env,
                       timeout=timeout or START_TIMEOUT * 2, stdin=subprocess.DEVNULL, preexec_fn=preexec_fn)
    return p.returncode, console_text(p.stdout or b""), console_text(p.stderr)


class Server:
    """The program serving in the background; the port is read from its banner."""

    def __init__(self, args=("--port", "0", "--no-open"), env=None, port=None, stdout=subprocess.PIPE, binary=BIN):
        """With port given, the run is quiet (or its stdout goes elsewhere) and no banner is awaited."""
        self.proc = subprocess.Popen(RUNNER + [binary] + list(args), stdout=stdout, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)
        self.trailing_output = ""
        if port is not None:
            self.port, self.banner = port, ""
            return
        self.banner = console_text(self.proc.stdout.readline() + self.proc.stdout.readline())
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", self.banner)
        if not found:
            raise RuntimeError("no banner: %r %r" % (self.banner, self.stop()))
        self.port = int(found.group(1))

    def stop(self):
        """Ends the server; gives what it wrote to standard error meanwhile."""
        if self.proc.poll() is None:
            self.proc.kill()
        rest, err = self.proc.communicate(timeout=START_TIMEOUT)
        self.trailing_output = console_text(rest or b"")
        return console_text(err)

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    """The share of one core the process uses over the next seconds."""
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds


def free_port():
    """A loopback port that nothing listens on just now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def closed_by_server(s):
    """True when the server has ended the connection (end of stream or reset)."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def read_all(s):
    chunks = []
    while True:
        try:
            data = s.recv(65536)
        except ConnectionResetError:
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


def exchange(server, request):
    """Sends one request and reads the whole answer up to the server's close."""
    with server.connect() as s:
        s.sendall(request)
        return read_all(s)


def expected_answer(content_type, body):
    head = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        content_type, len(body))
    return head.encode() + body


PAGE = "text/html; charset=utf-8"
PICTURE = "image/png"


def orphaned_bytes(port):
    """Bytes that closed connections of the server at port still hold queued to send:
    the system keeps such a socket, with no owner left (inode 0), until its peer takes
    them or gives up. A reset leaves none."""
    queued = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues, inode = fields[1], fields[3], fields[4], fields[9]
            if int(local.split(":")[1], 16) == port and state != "0A" and inode == "0":
                queued += int(queues.split(":")[0], 16)
    return queued
