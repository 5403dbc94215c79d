"""Runs the real program (natively, or the .exe under Wine) for the black-box tests."""
import os
import re
import shutil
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
    so the same fake sees the Windows hand-off too."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quenlark-open-")
        self.log = os.path.join(self.dir, "calls")
        script = os.path.join(self.dir, "xdg-open")
        with open(script, "w") as f:
            # Also counts the sockets it inherited: the program's must not reach the browser.
            f.write('#!/bin/sh\nn=$(ls -l /proc/$$/fd 2>/dev/null | grep -c socket:)\n'
                    'printf "%%s|%%s|%%s\\n" "$#" "$n" "$1" >> "%s"\n' % self.log)
        os.chmod(script, 0o755)
        self.env = dict(os.environ, PATH=self.dir + os.pathsep + os.environ["PATH"])

    def calls(self, wait=0.0):
        """The recorded calls as (argument count, first argument); inherited_sockets
        holds what each call had inherited."""
        end = time.time() + wait
        while True:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    lines = f.read().splitlines()
                if lines or time.time() >= end:
                    # Wine's winebrowser escapes the blanks of the address on its way out.
                    if WINDOWS:
                        lines = [l.replace("%20", " ") for l in lines]
                    fields = [l.split("|", 2) for l in lines]
                    self.inherited_sockets = [int(f[1]) for f in fields]
                    return [(f[0], f[2]) for f in fields]
            elif time.time() >= end:
                return []
            time.sleep(0.05)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run(args, env=None, timeout=None):
    """Runs the program to its end; gives (status, stdout, stderr) as text."""
    p = subprocess.run(RUNNER + [BIN] + args, capture_output=True, env=env, timeout=timeout or START_TIMEOUT * 2,
                       stdin=subprocess.DEVNULL)
    return p.returncode, console_text(p.stdout), console_text(p.stderr)


class Server:
    """The program serving in the background; the port is read from its banner."""

    def __init__(self, args=("--port", "0", "--no-open"), env=None, port=None):
        """With port given, the run is quiet and no banner is awaited."""
        self.proc = subprocess.Popen(RUNNER + [BIN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env)
        self.trailing_output = ""
        if port is not None:
            self.port, self.banner = port, ""
            return
        self.banner = console_text(self.proc.stdout.readline() + self.proc.stdout.readline())
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", self.banner)
        if not found:
            self.stop()
            raise RuntimeError("no banner: %r" % self.banner)
        self.port = int(found.group(1))

    def stop(self):
        """Ends the server; gives what it wrote to standard error meanwhile."""
        if self.proc.poll() is None:
            self.proc.kill()
        rest, err = self.proc.communicate(timeout=START_TIMEOUT)
        self.trailing_output = console_text(rest)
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
