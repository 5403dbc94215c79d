"""The servers under test: the command and config of each, start and stop by
PID, and what /proc says about them (memory, CPU time)."""

import atexit
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from .common import SHM_DIR, Failure, pinned
from .units import fmt_bytes

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise Failure("exited with status %d before listening" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.01)
    raise Failure("not listening on port %d after %.0f s" % (port, timeout))


def read_status(pid):
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k.startswith(("Vm", "Rss")):
                    out[k] = int(v.split()[0])  # kB
    except OSError:
        pass
    return out


def cpu_seconds(pid):
    """User and system time of a process, all its threads, and the children it
    has waited for (utime, stime, cutime, cstime of /proc/PID/stat)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return 0.0
    # The command name, in brackets, may hold blanks: count fields after it.
    fields = text[text.rindex(")") + 2:].split()
    return sum(int(x) for x in fields[11:15]) / CLOCK_TICK


def children(pid):
    kids = []
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = [int(x) for x in f.read().split()]
    except OSError:
        pass
    return kids


_shm_copies = {}


def shm_copy(www):
    """A copy of the served files on tmpfs, made once per folder, removed at exit."""
    if www not in _shm_copies:
        r = subprocess.run(["stat", "-f", "-c", "%T", SHM_DIR], capture_output=True, text=True)
        if r.stdout.strip() != "tmpfs":
            raise Failure("%s is not tmpfs (%s): no shared-memory control row" % (SHM_DIR, r.stdout.strip()))
        copy = tempfile.mkdtemp(prefix="quenlark-bench-www-", dir=SHM_DIR)
        atexit.register(shutil.rmtree, copy, True)
        for name in os.listdir(www):
            shutil.copyfile(os.path.join(www, name), os.path.join(copy, name))
            os.chmod(os.path.join(copy, name), 0o644)
        os.chmod(copy, 0o755)
        _shm_copies[www] = copy
    return _shm_copies[www]


class Server:
    """A server under test, started and ended by PID."""

    def __init__(self, name, work, www, tools, ours_bin):
        self.name = name
        self.work = work
        self.www = www
        self.tools = tools
        self.ours_bin = ours_bin
        self.proc = None
        self.port = None
        self.pids = []
        self.rss_peak_kb = 0

    # The command that starts this server on port_arg (ours and limit take 0).
    def command(self, port_arg):
        page = os.path.join(self.www, "index.html")
        picture = os.path.join(self.www, "screenshot.png")
        if self.name.startswith("ours"):
            return [self.ours_bin, "--port", port_arg, "--no-open"]
        if self.name == "limit":
            return [self.tools["limit"], page, picture, port_arg]
        if self.name == "limit-sf":
            return [self.tools["limit"], "--sendfile", page, picture, port_arg]
        if self.name == "limit-pc":
            return [self.tools["limit"], "--sendfile-file", page, picture, port_arg]
        if self.name in ("nginx", "nginx-shm"):
            conf = self.config_nginx(port_arg)
            return ["nginx", "-c", conf, "-p", self.work, "-e", os.path.join(self.work, "nginx-error.log")]
        if self.name == "lighttpd":
            return ["lighttpd", "-D", "-f", self.config_lighttpd(port_arg)]
        if self.name == "busybox":
            return ["busybox", "httpd", "-f", "-p", "127.0.0.1:" + port_arg, "-h", self.www]
        if self.name == "python":
            return [self.tools["python"], "-m", "http.server", port_arg,
                    "--bind", "127.0.0.1", "--directory", self.www]
        raise ValueError(self.name)

    def environment(self):
        """ours-gather is our program told to send every body from memory."""
        if self.name == "ours-gather":
            return dict(os.environ, QUENLARK_BODY_SOURCE="memory")
        return None

    def prints_address(self):
        """Ours and the limit loops print their address once listening, so
        they can take port 0 (any free port)."""
        return self.name.startswith(("ours", "limit"))

    def config_nginx(self, port):
        # One config per port, so the start-up runs can each have their own.
        path = os.path.join(self.work, "nginx-%s.conf" % port)
        root = shm_copy(self.www) if self.name == "nginx-shm" else self.www
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(path, "w") as f:
            f.write("""\
%sworker_processes 1;
daemon off;
pid %s/nginx-%s.pid;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 0;
    server_tokens off;
    types { text/html html; image/png png; }
    charset utf-8;
    client_body_temp_path %s/nginx-body;
    server {
        listen 127.0.0.1:%s;
        root %s;
    }
}
""" % (user, self.work, port, self.work, port, root))
        return path

    def config_lighttpd(self, port):
        path = os.path.join(self.work, "lighttpd-%s.conf" % port)
        with open(path, "w") as f:
            f.write("""\
server.document-root = "%s"
server.bind = "127.0.0.1"
server.port = %s
server.errorlog = "%s/lighttpd-error.log"
server.max-keep-alive-requests = 0
server.tag = "lighttpd"
mimetype.assign = ( ".html" => "text/html; charset=utf-8", ".png" => "image/png" )
""" % (self.www, port, self.work))
        return path

    def start(self):
        err = open(os.path.join(self.work, self.name + ".stderr"), "wb")
        # Python's server logs every request; a pipe nobody drains would stall it.
        if self.name == "python":
            err = subprocess.DEVNULL
        if self.prints_address():
            self.proc = subprocess.Popen(self.command("0"), stdout=subprocess.PIPE,
                                         stderr=err, stdin=subprocess.DEVNULL, env=self.environment(),
                                         preexec_fn=pinned("server"))
            self.port = self.read_banner_port()
        else:
            self.port = free_port()
            self.proc = subprocess.Popen(self.command(str(self.port)), stdout=subprocess.DEVNULL,
                                         stderr=err, stdin=subprocess.DEVNULL,
                                         preexec_fn=pinned("server"))
            wait_listening(self.port, self.proc)
        self.pids = [self.proc.pid] + self.workers()

    def workers(self):
        """The processes that serve beside the one started. nginx's master listens
        before it forks its worker, so a worker may not be there yet: without it, the
        worker's CPU time would go uncounted."""
        kids = children(self.proc.pid)
        if self.name.startswith("nginx"):
            deadline = time.monotonic() + 10
            while not kids and time.monotonic() < deadline and self.proc.poll() is None:
                time.sleep(0.01)
                kids = children(self.proc.pid)
        return kids

    def read_banner_port(self):
        box = {}

        def reader():
            box["line"] = self.proc.stdout.readline().decode("utf-8", "replace")

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        t.join(10)
        line = box.get("line", "")
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            raise Failure("no address in its first line %r" % line)
        return int(m.group(1))

    def rss_kb(self):
        return sum(read_status(p).get("VmRSS", 0) for p in self.pids)

    def cpu_seconds(self):
        return sum(cpu_seconds(p) for p in self.pids)

    def stop(self):
        if not self.proc:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # nginx's worker goes with its master; make sure, by its own PID.
        for pid in self.pids[1:]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc = None


def footprint(server, binary, assets_bytes):
    """Our program's size on disk and in memory, and how much of its peak
    resident memory is more than the embedded assets."""
    st = read_status(server.proc.pid)
    sections = "?"
    r = subprocess.run(["size", "-A", binary], capture_output=True, text=True)
    sec = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1].isdigit():
            sec[parts[0]] = int(parts[1])
    if sec:
        sections = ".text %s, .rodata %s, .data+.bss %s" % (
            fmt_bytes(sec.get(".text", 0)), fmt_bytes(sec.get(".rodata", 0)),
            fmt_bytes(sec.get(".data", 0) + sec.get(".bss", 0)))
    hwm = st.get("VmHWM", 0)
    return {
        "file": os.path.getsize(binary),
        "sections": sections,
        "hwm_kb": hwm,
        "anon_kb": st.get("RssAnon", 0),
        "file_kb": st.get("RssFile", 0),
        "assets": assets_bytes,
        "beyond_kb": max(0, hwm - assets_bytes // 1024),
    }



# Servers whose CPU time per request /proc cannot give whole: busybox forks a
# process per connection and ignores SIGCHLD, so the system reaps them and
# their time never reaches its cutime.
CPU_PARTIAL = {"busybox": "its listening process only: the process it forks per connection "
                          "is reaped by the system, and its time is not counted"}
