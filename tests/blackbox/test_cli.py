"""The command line of the real program: fixed texts, statuses, export, banner, hand-off."""
import os
import socket
import sys
import tempfile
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
        if os.path.exists("/dev/full"):  # Wine maps it through to the host
            cases.append((["--screenshot", "/dev/full"], "screenshot: No space left on device\n"))
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual(harness.run(args), (1, "", err))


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

    def test_port_in_use_fails_before_anything_is_shown(self):
        first = self.serve("--port", "0", "--no-open")
        status, out, err = harness.run(["--port", str(first.port)], env=self.opener.env)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^bind/listen: [^\n]+\n$")
        self.assertNotIn("Unknown error", err)
        self.assertEqual(self.opener.calls(wait=0.5), [])
        self.assertEqual(harness.exchange(first, b"GET / HTTP/1.1\r\n\r\n"),
                         harness.expected_answer(harness.PAGE, harness.asset("index.html")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
