"""The command line of the real program: fixed texts, statuses, export, banner, hand-off."""
import os
import pty
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

THEMES = ("github-dark one-dark dracula monokai tokyo-night catppuccin-mocha nord solarized-dark gruvbox-dark "
          "github-light catppuccin-latte solarized-light flower toy hot-pink boy-blue muscle-car candy rainbow "
          "vintage-radio")
USAGE = ("Usage: marlot-quenlark [--theme NAME] [--geometry WxH] [--fullscreen]\n"
         "       [--skin NAME] [--screenshot FILE.png] [--port N] [--no-open] [--verbose|--quiet] [--version]\n"
         "Themes (20): " + THEMES + "\n"
         "List themes: marlot-quenlark --theme\n"
         "Self-contained: embeds the player, inherits browser codecs/drivers, no install needed.\n")
VERSION = "quenlark 1.0.0 (MARLOT player-578, 578/580)\n"
INVALID_EMPTY_THEME = "invalid theme \nThemes (20): " + THEMES + "\n"

# (arguments, status, standard output, standard error) for every run that ends at once.
ENDINGS = [
    (["--help"], 0, USAGE, ""),
    (["--help", "--bogus"], 0, USAGE, ""),
    (["--version"], 0, VERSION, ""),
    (["--theme"], 0, THEMES + "\n", ""),
    (["--theme", "--quiet"], 0, THEMES + "\n", ""),
    (["--theme=nord", "--theme", "-x", "--bogus"], 0, THEMES + "\n", ""),
    (["--theme="], 2, "", INVALID_EMPTY_THEME),
    (["--theme", "Nord"], 2, "", "invalid theme Nord\nThemes (20): " + THEMES + "\n"),
    (["--theme", "dark", "--theme", "nord"], 2, "", "invalid theme dark\nThemes (20): " + THEMES + "\n"),
    (["--skin=none"], 2, "", "invalid skin none\n"),
    (["--skin", "Gravel"], 2, "", "invalid skin Gravel\n"),
    (["--geometry"], 2, "", "--geometry needs WxH\n"),
    (["--port"], 2, "", "--port needs N\n"),
    (["--screenshot"], 2, "", "--screenshot needs FILE.png\n"),
    (["--bogus", "--help"], 2, "", "unknown option --bogus\n"),
    (["--help=1"], 2, "", "unknown option --help=1\n"),
    (["--quiet=yes"], 2, "", "unknown option --quiet=yes\n"),
    (["-h"], 2, "", "unknown option -h\n"),
    (["play"], 2, "", "unknown option play\n"),
    (["--port", "70000"], 2, "", "invalid port 70000\n"),
    (["--port=-1"], 2, "", "invalid port -1\n"),
    (["--port= 99999999999"], 2, "", "invalid port  99999999999\n"),
]


class FixedTexts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Run them side by side: under Wine every start is slow.
        with ThreadPoolExecutor(8) as pool:
            cls.results = list(pool.map(lambda case: harness.run(case[0]), ENDINGS))

    def test_each_ending_text_and_status(self):
        for (args, status, out, err), got in zip(ENDINGS, self.results):
            with self.subTest(args=args):
                self.assertEqual(got, (status, out, err))

    def test_skin_listing_is_one_key_per_line(self):
        status, out, err = harness.run(["--skin", "--bogus"])
        self.assertEqual((status, err), (0, ""))
        keys = out.split("\n")
        self.assertEqual(keys[-1], "")  # the listing ends with a line end and nothing else
        keys = keys[:-1]
        self.assertEqual(len(keys), 100)
        self.assertEqual((keys[0], keys[70], keys[99]), ("anti_slip_concrete", "leather_red_02", "clay_roof_tiles_02"))
        self.assertTrue(all(k and " " not in k for k in keys))


class Export(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_writes_the_embedded_picture(self):
        path = os.path.join(self.dir.name, "-shot.png")
        with open(path, "wb") as f:
            f.write(b"old contents that must go" * 100000)
        status, out, err = harness.run(["--theme", "nord", "--screenshot", path, "--theme", "bad"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "screenshot: %s (embedded demo-playing capture, theme=nord)\n" % path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), harness.asset("screenshot.png"))

    def test_failures_name_the_system_error(self):
        cases = [(["--screenshot="], "screenshot: No such file or directory\n"),
                 (["--screenshot=" + os.path.join(self.dir.name, "no", "such", "dir.png")],
                  "screenshot: No such file or directory\n")]
        full = os.path.exists("/dev/full")
        if full:  # Wine maps it through to the host
            cases.append((["--screenshot", "/dev/full"], "screenshot: No space left on device\n"))
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual(harness.run(args), (1, "", err))
        self.assertEqual(os.path.exists("/dev/full"), full, "the failed export removed the device")

    def test_an_export_cut_short_leaves_no_cut_picture(self):
        if harness.WINDOWS:
            self.skipTest("the limit would reach a wineserver this run starts, and cut the prefix's registry")
        d = self.dir.name
        real, link, other = (os.path.join(d, n) for n in ("real.png", "link.png", "other.png"))
        # How each target is made, the path handed to the export, where its standard
        # output goes, and what must be left: None for no such path, else the bytes.
        cases = [
            ("a file", lambda: None, real, None, {real: None}),
            ("a symbolic link", lambda: os.symlink("real.png", link), link, None, {real: b"", link: b""}),
            ("a second hard link", lambda: os.link(real, other), real, None, {real: None, other: b""}),
            ("standard output by its /proc name", lambda: None, "/proc/self/fd/1", real, {real: b""}),
        ]
        for name, make, path, stdout, left in cases:
            with self.subTest(target=name):
                with open(real, "wb") as f:
                    f.write(b"an older picture")
                make()
                out = open(stdout, "ab") if stdout else subprocess.DEVNULL
                # As a shell starts it: subprocess gives the default signal dispositions back.
                got = harness.run(["--screenshot", path], stdout=out,
                                  wrapper=["bash", "-c", 'ulimit -f 64; exec "$@"', "bash"])
                if stdout:
                    out.close()
                self.assertEqual(got, (1, "", "screenshot: File too large\n"))
                if name == "a symbolic link":
                    self.assertEqual(os.readlink(link), "real.png", "the link itself is left alone")
                for p, content in left.items():
                    if content is None:
                        self.assertFalse(os.path.lexists(p), p)
                    else:
                        with open(p, "rb") as f:
                            self.assertEqual(f.read(), content, p)
                for p in os.listdir(d):
                    os.unlink(os.path.join(d, p))


class UnwritableOutput(unittest.TestCase):
    """Every ending action checks that its text reached standard output."""

    def test_a_full_or_closed_output_fails_with_its_reason(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        closed = ["sh", "-c", 'exec "$@" >&-', "sh"]
        outputs = [("full", "stdout: No space left on device\n")]
        # Under Wine a closed descriptor 1 goes to one of Wine's own files as it
        # starts, which tells nothing of Windows.
        if not harness.WINDOWS:
            outputs.append(("closed", "stdout: Bad file descriptor\n"))
        pictures = [os.path.join(folder.name, how + ".png") for how, _ in outputs]
        cases = [(args, how, err) for (how, err), picture in zip(outputs, pictures)
                 for args in (["--help"], ["--version"], ["--theme"], ["--skin"], ["--screenshot", picture])]

        def attempt(case):
            args, how, _ = case
            if how == "closed":
                return harness.run(args, wrapper=closed, stdout=None)
            with open("/dev/full", "wb") as full:
                return harness.run(args, stdout=full)

        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(attempt, cases))
        for (args, how, err), got in zip(cases, results):
            with self.subTest(args=args, stdout=how):
                self.assertEqual(got, (1, "", err))
        # Only the confirmation was lost: the picture itself is whole.
        for picture in pictures:
            with open(picture, "rb") as f:
                self.assertEqual(f.read(), harness.asset("screenshot.png"))


class StartUp(unittest.TestCase):
    def setUp(self):
        self.opener = harness.FakeOpener()

    def tearDown(self):
        self.opener.close()

    def serve(self, *args):
        server = harness.Server(args, env=self.opener.env)
        self.addCleanup(server.stop)
        return server

    def test_banner_shows_the_bound_port_and_the_browser_gets_the_address(self):
        server = self.serve("--port", "0", "--geometry=", "--fullscreen", "--skin", "gravel")
        address = "http://127.0.0.1:%d/?theme=github-dark&skin=gravel&fullscreen" % server.port
        self.assertNotEqual(server.port, 0)
        self.assertEqual(server.banner,
                         "Quenlark Player theme=github-dark geometry= fullscreen=1 %s\n(Ctrl-C to stop)\n" % address)
        self.assertEqual(self.opener.calls(wait=harness.START_TIMEOUT), [("1", address)])
        self.assertEqual(self.opener.inherited_sockets, [0])

    def test_default_port(self):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 9308)) == 0:
                self.skipTest("port 9308 is taken on this machine")
        server = harness.Server((), env=self.opener.env)
        self.addCleanup(server.stop)
        address = "http://127.0.0.1:9308/?theme=github-dark&skin="
        self.assertEqual(server.banner,
                         "Quenlark Player theme=github-dark geometry=1600x1100 fullscreen=0 %s\n(Ctrl-C to stop)\n"
                         % address)
        self.assertEqual(self.opener.calls(wait=harness.START_TIMEOUT), [("1", address)])

    def test_long_address_is_cut_to_255_characters(self):
        run = "gravel gravel_concrete gravel_concrete_02 gravel_concrete_03 anti_skid_tiles brown_floor_tiles " \
              "checkered_pavement_tiles clay_roof_tiles clay_roof_tiles_02 "
        server = self.serve("--port", "0", "--skin", "coral_gravel flower_scattered_gravel " + run, "--fullscreen")
        full = "http://127.0.0.1:%d/?theme=github-dark&skin=coral_gravel flower_scattered_gravel %s&fullscreen" % (
            server.port, run)
        self.assertEqual(server.banner.splitlines()[0].split(" fullscreen=1 ")[1], full[:255])
        self.assertEqual(self.opener.calls(wait=harness.START_TIMEOUT), [("1", full[:255])])

    def test_quiet_still_opens_and_no_open_still_announces(self):
        quiet = harness.Server(("--verbose", "--quiet", "--port", "0"), env=self.opener.env, port=0)
        calls = self.opener.calls(wait=harness.START_TIMEOUT)
        self.assertEqual(len(calls), 1)
        self.assertRegex(calls[0][1], r"^http://127\.0\.0\.1:\d+/\?theme=github-dark&skin=$")
        quiet.port = int(calls[0][1].split(":")[2].split("/")[0])
        self.assertEqual(harness.exchange(quiet, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")
        self.assertEqual(quiet.stop(), "")
        self.assertEqual(quiet.trailing_output, "")

        server = self.serve("--quiet", "--verbose", "--no-open", "--port", "0")
        self.assertIn("(Ctrl-C to stop)", server.banner)
        self.assertEqual(harness.exchange(server, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")
        self.assertEqual(len(self.opener.calls()), 1)  # the quiet run's call alone

    def test_the_browser_shares_neither_the_session_nor_the_output(self):
        opener = harness.FakeOpener(chatty=True)
        self.addCleanup(opener.close)
        server = harness.Server(("--port", "0"), env=opener.env)
        self.assertEqual(len(opener.calls(wait=harness.START_TIMEOUT)), 1)
        _, session, group = opener.processes[0]
        self.assertNotEqual(session, os.getsid(server.proc.pid))
        self.assertNotEqual(group, os.getpgid(server.proc.pid))
        # Wine hands its own standard error (its debugging channel) down to every
        # process it starts, winebrowser and so the opener too; Windows has no such
        # stream, and a browser that start opens gets none of the console's.
        detached = 2 if harness.WINDOWS else 3
        self.assertEqual(opener.streams[0][:detached], ("/dev/null",) * detached)
        time.sleep(0.3)  # time for the opener's chatter
        self.assertEqual(harness.exchange(server, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")
        err = server.stop()
        self.assertEqual(server.trailing_output, "")
        if not harness.WINDOWS:
            self.assertEqual(err, "")

    def test_ctrl_c_stops_the_player_but_not_the_browser(self):
        opener = harness.FakeOpener(linger=True)
        self.addCleanup(opener.close)
        command = harness.RUNNER + [harness.BIN, "--port", "0"]
        # A terminal of its own, where Ctrl-C reaches the terminal's foreground group.
        pid, terminal = pty.fork()
        if pid == 0:
            try:
                os.execvpe(command[0], command, opener.env)
            finally:
                os._exit(127)
        self.addCleanup(os.close, terminal)
        self.assertEqual(len(opener.calls(wait=harness.START_TIMEOUT)), 1)
        os.write(terminal, b"\x03")
        ended = wait_for_exit(pid, harness.START_TIMEOUT)
        if not ended:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        self.assertTrue(ended, "Ctrl-C did not stop the player")
        time.sleep(0.2)
        self.assertNotIn(process_state(opener.processes[0][0]), (None, "Z", "X"), "Ctrl-C reached the browser")

    def test_a_banner_that_cannot_be_written_is_reported_and_serving_goes_on(self):
        port = harness.free_port()
        with open("/dev/full", "wb") as full:
            server = harness.Server(("--port", str(port), "--no-open"), port=port, stdout=full)
        self.addCleanup(server.stop)
        self.assertEqual(exchange_when_up(server, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")
        self.assertEqual(server.stop(), "stdout: No space left on device\n")

    def test_a_socket_that_cannot_be_made_names_its_reason(self):
        if harness.WINDOWS:
            self.skipTest("under Wine the socket is made by the wineserver, beyond this process")
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        # Any descriptor limit low enough to refuse the socket also keeps the dynamic
        # loader from opening the C library, before main: so the refusal is injected.
        wrapper = [strace, "-qq", "-o", os.devnull, "-e", "trace=socket", "-e", "inject=socket:error=EMFILE"]
        # A sanitized build's leak check cannot run under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        self.assertEqual(harness.run(["--port", "0", "--no-open"], wrapper=wrapper, env=env),
                         (1, "", "bind/listen: Too many open files\n"))

    def test_restarts_at_once_on_the_port_it_served(self):
        first = harness.Server()
        for _ in range(50):
            self.assertEqual(harness.exchange(first, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")
        first.proc.send_signal(signal.SIGINT)  # Ctrl-C; Wine turns it into the console's
        first.proc.wait(harness.START_TIMEOUT)
        first.stop()  # the connections it closed are still in TIME_WAIT
        if not wait_for_release(first.port, LISTENER_OUTLIVES_PROCESS_S):
            # Natively a socket cannot outlive its process; the skip is Wine's alone.
            self.assertTrue(harness.WINDOWS, "the ended run's port is still bound")
            self.skipTest("Wine still held the ended run's listener after %d s" % LISTENER_OUTLIVES_PROCESS_S)
        again = self.serve("--port", str(first.port), "--no-open")
        self.assertEqual(again.port, first.port)
        self.assertEqual(harness.exchange(again, b"GET / HTTP/1.0\r\n\r\n")[:15], b"HTTP/1.1 200 OK")

    def test_port_in_use_fails_before_anything_is_shown(self):
        first = self.serve("--port", "0", "--no-open")
        status, out, err = harness.run(["--port", str(first.port)], env=self.opener.env)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^bind/listen: [^\n]+\n$")
        self.assertNotIn("Unknown error", err)
        self.assertEqual(self.opener.calls(wait=0.5), [])
        self.assertEqual(harness.exchange(first, b"GET / HTTP/1.1\r\n\r\n"),
                         harness.expected_answer(harness.PAGE, harness.asset("index.html")))


class ConsoleText(unittest.TestCase):
    """Windows' system texts in the code page a console shows, here Russian: the
    console's own code page is 866, the narrow system texts come in 1251."""

    def test_system_texts_reach_a_console_in_its_code_page(self):
        if not harness.WINDOWS:
            self.skipTest("code pages are Windows'")
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            if int(f.read()) <= 80:
                self.skipTest("port 80 is open to everyone here")
        wrapper = []
        if os.geteuid() == 0:
            # Port 80 refused (WSAEACCES), the one refusal with a Russian text in Wine.
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is not installed")
            wrapper = ["setpriv", "--inh-caps=-net_bind_service", "--bounding-set=-net_bind_service"]
        env = dict(os.environ, WINEPREFIX=self.private_prefix(), LOCPATH=self.russian_locale(), LC_ALL="ru_RU.UTF-8")
        command = wrapper + harness.RUNNER + [harness.BIN, "--port", "80", "--no-open"]

        # A console on standard output, standard error redirected. Input stays off the
        # console: with it there, the console would be the program's own, and it would
        # ask for Enter after the failure (the second case answers that).
        console, terminal = pty.openpty()
        self.addCleanup(os.close, console)
        p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=terminal, stderr=subprocess.PIPE, env=env,
                           timeout=harness.START_TIMEOUT)
        os.close(terminal)
        redirected = p.stderr.decode("cp866")
        self.assertEqual(p.returncode, 1)
        self.assertRegex(redirected, r"^bind/listen: [А-Яа-яЁё][А-Яа-яЁё ]*\.\r\n$")

        # Standard error on the console: Wine's console shows it in the terminal's UTF-8.
        pid, terminal = pty.fork()
        if pid == 0:
            try:
                os.execvpe(command[0], command, env)
            finally:
                os._exit(127)
        shown = read_terminal(terminal, answer=True)
        os.waitpid(pid, 0)
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).decode("utf-8")
        shown = shown.replace(PROMPT, "")
        self.assertEqual("".join(shown.split()), "".join(redirected.split()))

    def private_prefix(self):
        """The suite's prefix under a wineserver of this test's own, which starts
        without the right to bind low ports: the files are linked, not copied, but
        for the registry that each server writes back."""
        shared = os.environ["WINEPREFIX"]
        folder = tempfile.mkdtemp(prefix="quenlark-prefix-", dir=os.path.dirname(shared))
        self.addCleanup(shutil.rmtree, folder, True)
        prefix = os.path.join(folder, "prefix")
        subprocess.run(["cp", "-al", shared, prefix], check=True)
        for name in os.listdir(shared):
            if os.path.isfile(os.path.join(shared, name)):
                os.remove(os.path.join(prefix, name))
                shutil.copy2(os.path.join(shared, name), os.path.join(prefix, name))
        wineserver = os.path.join(os.path.dirname(harness.RUNNER[0]), "wineserver")
        self.addCleanup(subprocess.run, [wineserver, "-k"], env=dict(os.environ, WINEPREFIX=prefix))
        return prefix

    def russian_locale(self):
        """A folder with the host's ru_RU.UTF-8 locale, so that Wine's console
        writes UTF-8 to the terminal."""
        folder = tempfile.mkdtemp(prefix="quenlark-locale-")
        self.addCleanup(shutil.rmtree, folder, True)
        made = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(folder, "ru_RU.UTF-8")],
                              capture_output=True)
        if made.returncode != 0:
            self.skipTest("no Russian locale source (Debian's locales package)")
        return folder


# What a program in a console of its own asks after a failure, on Windows.
PROMPT = "Press Enter to close this window."


def read_terminal(fd, answer=False):
    """Everything written to a terminal until its program ends; with answer, Enter
    is pressed once the program asks for it."""
    chunks = []
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:  # the program's side closed
            break
        if not data:
            break
        chunks.append(data)
        if answer and PROMPT.encode() in b"".join(chunks):
            # As a person would, a moment later: a key that comes before the program
            # reads its console reaches Wine's console still in the terminal's own
            # line mode, which makes Enter a line feed.
            time.sleep(1)
            os.write(fd, b"\r")
            answer = False
    os.close(fd)
    return b"".join(chunks)


def wait_for_exit(pid, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if os.waitpid(pid, os.WNOHANG)[0]:
            return True
        time.sleep(0.05)
    return False


# Under Wine a process's sockets belong to the wineserver, which closes them once it
# has seen the process go: mostly within 20 ms of its end, but on a busy host now and
# then more than a minute later. Windows signals a process's end only after its
# handles are closed, so there, as natively, the port is free at once.
LISTENER_OUTLIVES_PROCESS_S = 120 if harness.WINDOWS else 1


def wait_for_release(port, timeout):
    """Whether the port's listener is gone within timeout. A bind that may share the
    port with TIME_WAIT connections but not with a listener tells, and unlike a
    connect it adds nothing to a queue still there."""
    end = time.time() + timeout
    while True:
        probe = socket.socket()
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            if time.time() > end:
                return False
        finally:
            probe.close()
        time.sleep(0.05)


def process_state(pid):
    """The state letter of a process (Z once it has died), or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1][0]
    except FileNotFoundError:
        return None


def exchange_when_up(server, request):
    """The answer to request, once the server listens (no banner tells when)."""
    end = time.time() + harness.START_TIMEOUT
    while True:
        try:
            return harness.exchange(server, request)
        except ConnectionRefusedError:
            if time.time() > end:
                raise
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
