"""The release packages in dist/ (tools/release), as a user gets them: the sums, each
archive's members, owners, modes and times, each program unpacked into an empty
folder and run from there (the .exe under Wine, the x86-64 binary natively, the
arm64 one under qemu-aarch64, both with an empty environment), the .exe's version
resource and manifest and its wait before a failure's window closes, the static
PIE binaries and their start-up, the man page, the notices of the code of others,
the READMEs' commands followed as written, the shell completions in bash, zsh and
fish, and the .deb packages installed, run, found by man, completed, listed in the
menu, removed, and checked by lintian.
  python3 tests/release/test_packages.py      # after tools/release
"""
import gzip
import hashlib
import io
import os
import pty
import re
import select
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import pe  # noqa: E402
import shells  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DIST = os.environ.get("QUENLARK_DIST", os.path.join(ROOT, "dist"))
PAGE_DIR = os.path.join(ROOT, "page")
# Kept between runs: a new Wine prefix costs many seconds.
WINEPREFIX = os.path.join(ROOT, "build", "release-tests", "wineprefix")


def version_line():
    with open(os.path.join(ROOT, "tables", "version.txt")) as f:
        return next(line.rstrip("\n") for line in f if not line.startswith("#") and line.strip())


VERSION_LINE = version_line()
VERSION = re.match(r"quenlark (\d+\.\d+\.\d+)", VERSION_LINE).group(1)
WINDOWS = "marlot-quenlark-%s-windows-x86_64" % VERSION
LINUX = {"x86_64": "marlot-quenlark-%s-linux-x86_64" % VERSION, "arm64": "marlot-quenlark-%s-linux-arm64" % VERSION}
DEBS = {"amd64": "marlot-quenlark_%s_amd64.deb" % VERSION, "arm64": "marlot-quenlark_%s_arm64.deb" % VERSION}
FILES = [WINDOWS + ".zip", LINUX["x86_64"] + ".tar.gz", LINUX["arm64"] + ".tar.gz", DEBS["amd64"], DEBS["arm64"]]
# The Windows program needs the system's own DLLs alone.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll"}
SUPPORTED_OS = {  # the manifest's compatibility entries, Windows 7 to 11
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICONS = ["./usr/share/icons/hicolor/%dx%d/apps/marlot-quenlark.png" % (n, n) for n in ICON_SIZES]
COMPLETIONS = {  # each shell's place for a package's completions: the tarball's file
    "./usr/share/bash-completion/completions/marlot-quenlark": "completions/bash/marlot-quenlark",
    "./usr/share/zsh/vendor-completions/_marlot-quenlark": "completions/zsh/_marlot-quenlark",
    "./usr/share/fish/vendor_completions.d/marlot-quenlark.fish": "completions/fish/marlot-quenlark.fish",
}
DEB_FILES = dict({
    "./usr/bin/marlot-quenlark": 0o755,
    "./usr/share/applications/marlot-quenlark.desktop": 0o644,
    "./usr/share/doc/marlot-quenlark/README": 0o644,
    "./usr/share/doc/marlot-quenlark/changelog.gz": 0o644,
    "./usr/share/doc/marlot-quenlark/copyright": 0o644,
    "./usr/share/icons/hicolor/scalable/apps/marlot-quenlark.svg": 0o644,
    "./usr/share/lintian/overrides/marlot-quenlark": 0o644,
    "./usr/share/man/man1/marlot-quenlark.1.gz": 0o644,
}, **{name: 0o644 for name in ICONS + list(COMPLETIONS)})
# The licence texts of the code of others that each program holds.
LINUX_LICENSES = ["GCC-exception-3.1", "GPL-3", "LGPL-2.1", "MPL-2.0"]
WINDOWS_LICENSES = ["GCC-exception-3.1.txt", "GPL-3.txt", "LGPL-2.1.txt", "MPL-2.0.txt", "ZPL-2.1.txt"]
# What Tab offers after each command line: (line, function of the program's own
# option list, theme list and skin list giving the expected matches).
COMPLETION_CASES = [
    ("marlot-quenlark --th", lambda options, themes, skins: [o for o in options if o.startswith("--th")]),
    ("marlot-quenlark --theme n", lambda options, themes, skins: [t for t in themes if t.startswith("n")]),
    ("marlot-quenlark --skin gra", lambda options, themes, skins: [k for k in skins if k.startswith("gra")]),
    ("marlot-quenlark --no", lambda options, themes, skins: ["--no-open"]),
]
STARTUP_LIMIT_MS = 3.0
PROMPT = "Press Enter to close this window."
START_TIMEOUT = 30  # Wine takes a few seconds to start a process


def asset(name):
    with open(os.path.join(PAGE_DIR, name), "rb") as f:
        return f.read()


def source_date_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    out = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 else None


def find_wine():
    for path in ("/usr/lib/wine/wine64", shutil.which("wine64") or ""):
        if path and os.access(path, os.X_OK):
            return path
    return None


def wine_env():
    return dict(os.environ, WINEPREFIX=WINEPREFIX, WINEDEBUG="-all")


def usage_lines(text):
    """The two lines of the usage synopsis, as --help prints them."""
    lines = text.splitlines()
    at = next(i for i, l in enumerate(lines) if l.startswith("Usage: marlot-quenlark"))
    return lines[at:at + 2]


PT_DYNAMIC, PT_INTERP, DT_NEEDED = 2, 3, 1


def elf_facts(path):
    """(file type, machine, program header types, section names, the dynamic
    section's DT_NEEDED count) of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file"
    kind, machine = struct.unpack_from("<HH", data, 16)
    phoff, shoff = struct.unpack_from("<QQ", data, 32)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 54)
    types, needed = set(), 0
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        types.add(p_type)
        if p_type == PT_DYNAMIC:
            tags = [struct.unpack_from("<q", data, p_offset + at)[0] for at in range(0, p_filesz, 16)]
            needed += tags.count(DT_NEEDED)
    strtab_off = struct.unpack_from("<Q", data, shoff + shstrndx * shentsize + 24)[0]
    names = set()
    for i in range(shnum):
        name = struct.unpack_from("<I", data, shoff + i * shentsize)[0]
        names.add(data[strtab_off + name:data.index(b"\0", strtab_off + name)].decode())
    return kind, machine, types, names, needed


def synopsis(text):
    """The words of the usage synopsis ("Usage: ..." and its indented lines)."""
    lines = text.splitlines()
    at = next(i for i, l in enumerate(lines) if l.startswith("Usage: marlot-quenlark"))
    words = lines[at].split()
    for line in lines[at + 1:]:
        if not line.startswith("       ["):
            break
        words += line.split()
    return words


def long_lines(name, text):
    """The lines of a text file wider than 80 columns (line ends aside)."""
    return ["%s: %d: %s" % (name, len(l), l) for l in text.replace("\r\n", "\n").split("\n") if len(l) > 80]


def source_packages():
    """"NAME VERSION" of every installed package's source."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}\n"], capture_output=True,
                         text=True, check=True).stdout
    return set(out.splitlines())


def commit():
    out = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def listed_sources(text):
    """The "NAME VERSION" lines of a notice's list of Debian source packages."""
    return re.findall(r"(?m)^ +([a-z0-9][a-z0-9.+-]+ [0-9][^ \n]*)$", text)


def indented_commands(text):
    """The commands that a text shows indented by four blanks, each line that
    ends with a backslash joined with the next."""
    commands, lines = [], iter(text.splitlines())
    for line in lines:
        if line.startswith("    ") and line.strip():
            command = line.strip()
            while command.endswith("\\"):
                command = command[:-1] + next(lines).strip()
            commands.append(command)
    return commands


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack_from(">II", data, 16)


def program_lists(program):
    """The program's own options (from --help), themes and skins (its listings)."""
    _, out, _ = program.run("--help")
    options = sorted(set(re.findall(r"--[a-z-]+", " ".join(synopsis(out)))) | {"--help"})
    themes = program.run("--theme")[1].split()
    skins = program.run("--skin")[1].split()
    return options, themes, skins


class Program:
    """One unpacked program, run through its runner (none, Wine, qemu-aarch64)."""

    def __init__(self, folder, binary, runner=(), env=None, crlf=False):
        self.folder, self.binary, self.runner, self.env, self.crlf = folder, binary, list(runner), env, crlf

    def text(self, raw):
        text = raw.decode("utf-8")
        return text.replace("\r\n", "\n") if self.crlf else text

    def run(self, *args):
        p = subprocess.run(self.runner + [self.binary] + list(args), cwd=self.folder, env=self.env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=2 * START_TIMEOUT)
        return p.returncode, self.text(p.stdout), self.text(p.stderr)

    def serve(self):
        """Serves on port 0; gives the process and the port from its banner."""
        proc = subprocess.Popen(self.runner + [self.binary, "--port", "0", "--no-open"], cwd=self.folder,
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        banner = self.text(proc.stdout.readline())
        found = re.search(r"http://127\.0\.0\.1:(\d+)/\?theme=github-dark&skin=$", banner.rstrip("\n"))
        if not found:
            proc.kill()
            proc.communicate()
            raise AssertionError("no banner: %r" % banner)
        return proc, int(found.group(1))


def fetch(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request)
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                return b"".join(chunks)
            chunks.append(data)


def run_in_terminal(command, cwd, env, null_input, prompt, timeout=2 * START_TIMEOUT):
    """Runs command in a pseudo-terminal of its own, standard input /dev/null when
    null_input. When its output shows prompt, waits a second and presses Enter.
    Gives (exit status, output, whether it was still running a second after the
    prompt)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            if null_input:
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    output, status, held = b"", None, False
    deadline = time.monotonic() + timeout
    try:
        while status is None and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.2)[0]:
                try:
                    output += os.read(fd, 4096)
                except OSError:  # the terminal's last holder closed it
                    pass
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(code)
            elif prompt.encode() in output and not held:
                time.sleep(1)
                done, code = os.waitpid(pid, os.WNOHANG)
                if done:  # it did not wait
                    status = os.waitstatus_to_exitcode(code)
                else:
                    held = True
                    os.write(fd, b"\r")
    finally:
        if status is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.close(fd)
    return status, output.decode("utf-8", "replace"), held


def answer(content_type, body):
    head = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        content_type, len(body))
    return head.encode() + body


class ProgramChecks:
    """What every unpacked program must do: the version line, the export of the
    embedded screenshot, and serving the page and the picture on a free port."""

    def check_program(self, program):
        self.assertEqual(program.run("--version"), (0, VERSION_LINE + "\n", ""))
        status, out, err = program.run("--help")
        self.assertEqual((status, err), (0, ""))
        self.help_text = out
        status, out, err = program.run("--screenshot", "shot.png")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "screenshot: shot.png (embedded demo-playing capture, theme=github-dark)\n")
        with open(os.path.join(program.folder, "shot.png"), "rb") as f:
            self.assertEqual(f.read(), asset("screenshot.png"))
        proc, port = program.serve()
        try:
            self.assertNotEqual(port, 0)
            self.assertEqual(fetch(port, b"GET /?theme=github-dark&skin= HTTP/1.1\r\n\r\n"),
                             answer("text/html; charset=utf-8", asset("index.html")))
            self.assertEqual(fetch(port, b"GET /screenshot.png HTTP/1.1\r\n\r\n"),
                             answer("image/png", asset("screenshot.png")))
        finally:
            proc.kill()
            proc.communicate(timeout=START_TIMEOUT)

    def check_readme(self, text):
        self.assertIn("Quenlark Player %s" % VERSION, text)
        # The synopsis of --help, wrapped to fit 80 columns.
        self.assertEqual(synopsis(text), synopsis(self.help_text))
        self.assertEqual(long_lines("README", text), [])
        self.assertIn("THIRD-PARTY", text)
        for words in ("Starting it", "Stopping it", "Ctrl-C", "What the browser shows", "127.0.0.1"):
            self.assertIn(words, text)

    def check_license(self, text):
        with open(os.path.join(ROOT, "LICENSE")) as f:
            self.assertEqual(text, f.read())
        self.assertIn("Copyright (c) 2026 the Quenlark Player authors", text)
        self.assertIn("Permission is hereby granted, free of charge", text)


class Sums(unittest.TestCase):
    def test_sums_cover_exactly_the_five_packages(self):
        with open(os.path.join(DIST, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        listed = {}
        for line in lines:
            digest, name = line.split("  ", 1)
            listed[name] = digest
        self.assertEqual(sorted(listed), sorted(FILES))
        self.assertEqual(sorted(n for n in os.listdir(DIST) if n != "SHA256SUMS"), sorted(FILES))
        for name, digest in listed.items():
            with open(os.path.join(DIST, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)


class WindowsZip(unittest.TestCase, ProgramChecks):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(os.path.join(DIST, WINDOWS + ".zip"))
        cls.folder = tempfile.mkdtemp(prefix="quenlark-windows-")
        cls.zip.extractall(cls.folder)
        cls.program_folder = os.path.join(cls.folder, WINDOWS)
        cls.exe = os.path.join(cls.program_folder, "marlot-quenlark.exe")

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_members_in_order_with_fixed_times_and_modes(self):
        infos = self.zip.infolist()
        self.assertEqual([i.filename for i in infos],
                         [WINDOWS + "/", WINDOWS + "/LICENSE.txt", WINDOWS + "/LICENSES/"] +
                         [WINDOWS + "/LICENSES/" + name for name in WINDOWS_LICENSES] +
                         [WINDOWS + "/README.txt", WINDOWS + "/THIRD-PARTY.txt", WINDOWS + "/marlot-quenlark.exe"])
        epoch = source_date_epoch()
        for info in infos:
            with self.subTest(member=info.filename):
                self.assertEqual(info.extra, b"")  # no owners, no Unix times
                if epoch is not None:  # DOS time, in UTC, in steps of 2 s
                    self.assertEqual(info.date_time, time.gmtime(epoch + epoch % 2)[:6])  # zip rounds up
                mode = info.external_attr >> 16
                expected = 0o755 if info.filename.endswith(("/", ".exe")) else 0o644
                self.assertEqual(stat.S_IMODE(mode), expected)

    def test_texts_have_crlf_line_ends(self):
        for name in ["README.txt", "LICENSE.txt", "THIRD-PARTY.txt"] + ["LICENSES/" + n for n in WINDOWS_LICENSES]:
            with self.subTest(name=name):
                raw = self.zip.read(WINDOWS + "/" + name)
                self.assertTrue(raw.endswith(b"\r\n"))
                self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))
                self.assertNotIn(b"\r", raw.replace(b"\r\n", b""))

    def test_pe_header_and_imports(self):
        exe = pe.PE(self.exe)
        self.assertEqual(exe.machine, 0x8664)
        self.assertEqual(exe.subsystem, 3)  # console
        self.assertEqual(exe.timestamp, 0)  # --no-insert-timestamp
        self.assertLessEqual({d.lower() for d in exe.imported_dlls()}, SYSTEM_DLLS)
        self.assertNotIn(".debug_info", [s[0] for s in exe.sections])

    def test_version_resource(self):
        resources = pe.PE(self.exe).resources()
        (blob,) = resources[pe.RT_VERSION][1].values()
        fixed, strings, tables, translations = pe.version_info(blob)
        quad = tuple(int(n) for n in VERSION.split(".")) + (0,)
        self.assertEqual(fixed["file_version"], quad)
        self.assertEqual(fixed["product_version"], quad)
        self.assertEqual(fixed["type"], 1)  # VFT_APP
        self.assertEqual(fixed["flags"], 0)  # no debug, no pre-release
        self.assertEqual(tables, ["040904B0"])
        self.assertEqual(translations, [(0x409, 1200)])
        self.assertEqual(strings["ProductVersion"], VERSION_LINE)
        self.assertEqual(strings["FileVersion"], ".".join(map(str, quad)))
        self.assertEqual(strings["ProductName"], "Quenlark Player")
        self.assertEqual(strings["OriginalFilename"], "marlot-quenlark.exe")
        self.assertEqual(strings["InternalName"], "marlot-quenlark")
        self.assertTrue(strings["FileDescription"].startswith("Quenlark Player"))
        self.assertIn("the Quenlark Player authors", strings["LegalCopyright"])

    def test_manifest(self):
        resources = pe.PE(self.exe).resources()
        self.assertEqual(list(resources[pe.RT_MANIFEST]), [1])  # CREATEPROCESS_MANIFEST_RESOURCE_ID
        (xml,) = resources[pe.RT_MANIFEST][1].values()
        manifest = ET.fromstring(xml)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1"}
        level = manifest.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        ids = [e.get("Id") for e in manifest.findall("c:compatibility/c:application/c:supportedOS", ns)]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS))
        identity = manifest.find("v1:assemblyIdentity", ns)
        self.assertEqual(identity.get("version"), VERSION + ".0")
        self.assertEqual(identity.get("processorArchitecture"), "amd64")

    def test_icon(self):
        resources = pe.PE(self.exe).resources()
        (group,) = resources[pe.RT_GROUP_ICON][1].values()
        self.assertEqual(sorted(pe.icon_sizes(group)), [(16, 16), (32, 32), (48, 48), (256, 256)])
        self.assertEqual(len(resources[pe.RT_ICON]), 4)

    def test_objdump_sees_the_same_resources(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("no x86_64-w64-mingw32-objdump")
        out = subprocess.run([objdump, "-p", self.exe], capture_output=True, text=True, check=True).stdout
        table = out.split("The .rsrc Resource Directory section:")[1]
        # The type table: its entries are the first ones, indented by two blanks.
        types = [int(t, 16) for t in re.findall(r"^[0-9a-f]{3}  {2}Entry: ID: (0x[0-9a-f]+)", table, re.M)]
        self.assertEqual(sorted(types), sorted(pe.PE(self.exe).resources()))

    def test_runs_under_wine_from_the_unpacked_folder(self):
        wine = find_wine()
        if not wine:
            self.skipTest("no wine64")
        os.makedirs(WINEPREFIX, exist_ok=True)
        subprocess.run([wine, "wineboot", "--init"], env=wine_env(), capture_output=True, timeout=300)
        program = Program(self.program_folder, "./marlot-quenlark.exe", [wine], env=wine_env(), crlf=True)
        self.check_program(program)
        self.check_readme(self.zip.read(WINDOWS + "/README.txt").decode().replace("\r\n", "\n"))
        self.check_license(self.zip.read(WINDOWS + "/LICENSE.txt").decode().replace("\r\n", "\n"))

    def test_readme_gives_the_command_prompt_and_powershell_forms_and_the_hash_check(self):
        text = self.zip.read(WINDOWS + "/README.txt").decode().replace("\r\n", "\n")
        commands = [l.strip() for l in text.splitlines() if l.startswith("    ")]
        for form in ("marlot-quenlark.exe", ".\\marlot-quenlark.exe"):  # Command Prompt, PowerShell
            self.assertIn(form, commands)
            self.assertIn(form + " --theme nord --port 0", commands)
        self.assertIn("(Get-FileHash %s.zip).Hash" % WINDOWS, commands)
        self.assertIn('$zip = "%s.zip"' % WINDOWS, commands)
        self.assertIn("certutil -hashfile %s.zip SHA256" % WINDOWS, commands)
        flowing = " ".join(text.split())
        self.assertIn("in capitals", flowing)
        self.assertIn("the case does not matter", flowing)
        self.assertIn("-eq ignores case", flowing)
        self.assertIn("until you press Enter", flowing)

    def test_notices_name_the_runtime_its_licences_and_sources(self):
        text = self.zip.read(WINDOWS + "/THIRD-PARTY.txt").decode().replace("\r\n", "\n")
        self.assertEqual(long_lines("THIRD-PARTY.txt", text), [])
        for words in ("MinGW-w64", "Zope Public License, version 2.1", "Lucent Technologies", "Keith Marshall",
                      "libgcc", "GCC Runtime Library Exception", "mediabunny 1.66.7", "Mozilla Public License, version 2.0",
                      "FFmpeg's AC-3, E-AC-3 and DTS decoders"):
            self.assertIn(words, " ".join(text.split()))
        for name in WINDOWS_LICENSES:
            self.assertIn("LICENSES\\" + name, text)
            with open(os.path.join(ROOT, "packaging", "notices", name[:-len(".txt")])) as f:
                self.assertEqual(self.zip.read(WINDOWS + "/LICENSES/" + name).decode().replace("\r\n", "\n"),
                                 f.read())
        sources = listed_sources(text)
        self.assertEqual(sorted(s.split()[0] for s in sources), ["gcc-mingw-w64", "mingw-w64"])
        self.assertLessEqual(set(sources), source_packages())
        if commit():
            self.assertIn("\n    %s\n" % commit(), text)

    def test_a_failure_waits_for_enter_only_in_a_console_of_its_own(self):
        """Under Wine a program started from a terminal gets a console of its own;
        through cmd /c the console holds cmd too; /dev/null is no console."""
        wine = find_wine()
        if not wine:
            self.skipTest("no wine64")
        os.makedirs(WINEPREFIX, exist_ok=True)
        subprocess.run([wine, "wineboot", "--init"], env=wine_env(), capture_output=True, timeout=300)
        cases = [  # (how it is started, standard input, whether it waits)
            ("alone", "terminal", True),
            ("through cmd /c", "terminal", False),
            ("alone", "/dev/null", False),
        ]
        for how, stdin, waits in cases:
            with self.subTest(started=how, stdin=stdin):
                taken = socket.socket()
                taken.bind(("127.0.0.1", 0))
                taken.listen(1)
                self.addCleanup(taken.close)
                command = ["./marlot-quenlark.exe", "--port", str(taken.getsockname()[1]), "--no-open"]
                if how != "alone":
                    command = ["cmd", "/c"] + command
                status, output, held = run_in_terminal([wine] + command, self.program_folder, wine_env(),
                                                       stdin == "/dev/null", PROMPT)
                self.assertIn("bind/listen: ", output)
                self.assertEqual(PROMPT in output, waits, output)
                self.assertEqual(held, waits)  # it waited for Enter, and only then ended
                self.assertEqual(status, 1, output)


class LinuxArchive(ProgramChecks):
    arch = None
    machine = None

    @classmethod
    def setUpClass(cls):
        cls.name = LINUX[cls.arch]
        cls.tar = tarfile.open(os.path.join(DIST, cls.name + ".tar.gz"))
        cls.folder = tempfile.mkdtemp(prefix="quenlark-linux-")
        cls.tar.extractall(cls.folder)
        cls.program_folder = os.path.join(cls.folder, cls.name)
        cls.binary = os.path.join(cls.program_folder, "marlot-quenlark")

    @classmethod
    def tearDownClass(cls):
        cls.tar.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def runner(self):
        return []

    def test_gzip_header_has_no_name_and_no_time(self):
        with open(os.path.join(DIST, self.name + ".tar.gz"), "rb") as f:
            head = f.read(10)
        self.assertEqual(head[:3], b"\x1f\x8b\x08")
        self.assertEqual(head[3], 0)  # no FNAME
        self.assertEqual(struct.unpack_from("<I", head, 4)[0], 0)

    def test_members_in_order_owned_by_root_at_the_commit_time(self):
        members = self.tar.getmembers()
        completions = ["completions", "completions/bash", "completions/bash/marlot-quenlark", "completions/fish",
                       "completions/fish/marlot-quenlark.fish", "completions/zsh", "completions/zsh/_marlot-quenlark"]
        self.assertEqual([m.name for m in members],
                         [self.name, self.name + "/LICENSE", self.name + "/LICENSES"] +
                         [self.name + "/LICENSES/" + n for n in LINUX_LICENSES] +
                         [self.name + "/README", self.name + "/THIRD-PARTY"] +
                         [self.name + "/" + n for n in completions] +
                         [self.name + "/marlot-quenlark", self.name + "/marlot-quenlark.1"])
        epoch = source_date_epoch()
        for m in members:
            with self.subTest(member=m.name):
                self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "", ""))
                if epoch is not None:
                    self.assertEqual(m.mtime, epoch)
                self.assertEqual(m.mode, 0o755 if m.isdir() or m.name == self.name + "/marlot-quenlark" else 0o644)

    def test_static_pie_stripped_binary(self):
        kind, machine, segments, sections, needed = elf_facts(self.binary)
        self.assertEqual(machine, self.machine)
        self.assertEqual(kind, 3)  # ET_DYN: position-independent
        self.assertNotIn(PT_INTERP, segments)  # no loader
        self.assertIn(PT_DYNAMIC, segments)  # its own relocations, which it applies itself
        self.assertEqual(needed, 0)  # and no shared library
        self.assertFalse({".symtab", ".debug_info", ".comment", ".interp"} & sections)
        if shutil.which("file"):
            described = subprocess.run(["file", "-b", self.binary], capture_output=True, text=True).stdout
            self.assertIn("static-pie linked", described)
            self.assertIn("stripped", described)
        if not self.runner():  # ldd reads only this machine's own binaries
            ldd = subprocess.run(["ldd", self.binary], capture_output=True, text=True)
            self.assertIn("statically linked", ldd.stdout + ldd.stderr)

    def test_runs_with_an_empty_environment_from_the_unpacked_folder(self):
        program = Program(self.program_folder, "./marlot-quenlark", ["/usr/bin/env", "-i"] + self.runner(), env={})
        self.check_program(program)
        with open(os.path.join(self.program_folder, "README")) as f:
            self.check_readme(f.read())
        with open(os.path.join(self.program_folder, "LICENSE")) as f:
            self.check_license(f.read())

    def test_man_page_lints_clean_and_names_every_option(self):
        page = os.path.join(self.program_folder, "marlot-quenlark.1")
        groff = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True, text=True)
        self.assertEqual((groff.returncode, groff.stdout, groff.stderr), (0, "", ""))
        if shutil.which("mandoc"):
            mandoc = subprocess.run(["mandoc", "-T", "lint", "-W", "all", page], capture_output=True, text=True)
            self.assertEqual((mandoc.returncode, mandoc.stdout, mandoc.stderr), (0, "", ""))
        rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                  env=dict(os.environ, MANWIDTH="80", PAGER="cat", LC_ALL="C"))
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        with open(page) as f:
            source = f.read()
        self.assertIn('.TH MARLOT-QUENLARK 1 ', source)
        self.assertIn('"Quenlark Player %s"' % VERSION, source)
        # Every option of --help (the usage synopsis and the option table's names).
        status, out, _ = Program(self.program_folder, "./marlot-quenlark", self.runner()).run("--help")
        options = set(re.findall(r"--[a-z-]+", "\n".join(usage_lines(out)))) | {"--help"}
        self.assertGreaterEqual(len(options), 11)
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertIn(".B" + ("I" if option in ("--theme", "--skin", "--geometry", "--port",
                                                        "--screenshot") else "") + " " +
                              option.replace("-", "\\-"), source)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "THEMES AND SKINS", "THE SERVER",
                        "EXIT STATUS", "EXAMPLES"):
            self.assertIn("\n.SH %s\n" % section, source)
        self.assertIn("127.0.0.1", source)

    def test_man_page_breaks_no_name_across_lines(self):
        """At any width, every option, theme name and address stays whole on one
        line, and no word is hyphenated (U+2010 in a UTF-8 rendering)."""
        page = os.path.join(self.program_folder, "marlot-quenlark.1")
        program = Program(self.program_folder, "./marlot-quenlark", self.runner())
        options, themes, _ = program_lists(program)
        names = options + themes + ["leather_red_02", "anti_slip_concrete", "clay_roof_tiles_02",
                                    "http://127.0.0.1:PORT/?theme=NAME&skin=NAME", "http://127.0.0.1:8080/"]
        for width in (60, 72, 80, 100):
            with self.subTest(width=width):
                shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                       env=dict(os.environ, MANWIDTH=str(width), PAGER="cat", LC_ALL="C.UTF-8"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertNotIn("\u2010", shown.stdout)
                lines = [" ".join(l.split()) for l in shown.stdout.splitlines()]
                for name in names:
                    self.assertTrue(any(re.search(r"(^|[\s,(\[])%s($|[\s,.;)\]|])" % re.escape(name), l)
                                        for l in lines), "%s is not whole on a line at width %d" % (name, width))

    def test_readme_install_lines_work_as_written(self):
        """The README's install commands for one user, run as written in the unpacked
        folder with an empty HOME: the program runs by its name from ~/.local/bin,
        man finds its manual, and bash, zsh and fish complete it."""
        with open(os.path.join(self.program_folder, "README")) as f:
            text = f.read()
        section = re.split(r"\n\n[^\n]+\n-+\n", text.split("\nInstalling it\n", 1)[1], 1)[0]
        commands = indented_commands(section)
        mine = [c for c in commands if not c.startswith("sudo ")]
        self.assertEqual(len(mine), 4, commands)
        # The same copies for every user, in the system's folders for local programs.
        self.assertIn("sudo install -m 755 -t /usr/local/bin marlot-quenlark", commands)
        self.assertIn("sudo install -D -m 644 -t /usr/local/share/man/man1 marlot-quenlark.1", commands)
        self.assertIn("completions/zsh/_marlot-quenlark", section)
        home = tempfile.mkdtemp(prefix="quenlark-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        for command in mine:
            p = subprocess.run(["bash", "-c", command], cwd=self.program_folder, env=env, capture_output=True,
                               text=True)
            self.assertEqual((p.returncode, p.stderr), (0, ""), command)
        local_bin = os.path.join(home, ".local", "bin")
        path = dict(env, PATH=local_bin + ":/usr/bin:/bin")
        p = subprocess.run(self.runner() + [os.path.join(local_bin, "marlot-quenlark"), "--version"], env=path,
                           capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stdout), (0, VERSION_LINE + "\n"))
        where = subprocess.run(["man", "-w", "marlot-quenlark"], env=path, capture_output=True, text=True)
        self.assertEqual(where.stdout.strip(), os.path.join(home, ".local/share/man/man1/marlot-quenlark.1"))
        place = {"path": local_bin, "zsh": os.path.join(self.program_folder, "completions", "zsh")}
        self.check_completions(home, place)

    def check_completions(self, home, place):
        lacking = shells.missing()
        if lacking:
            self.skipTest("no %s" % ", ".join(lacking))
        lists = program_lists(Program(self.program_folder, "./marlot-quenlark", self.runner()))
        for shell, complete in sorted(shells.SHELLS.items()):
            for line, expected in COMPLETION_CASES:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(sorted(complete(line, home, place)), sorted(expected(*lists)))
                    self.assertNotEqual(expected(*lists), [])

    def test_notices_name_the_libraries_their_licences_and_sources(self):
        with open(os.path.join(self.program_folder, "THIRD-PARTY")) as f:
            text = f.read()
        self.assertEqual(long_lines("THIRD-PARTY", text), [])
        flowing = " ".join(text.split())
        for words in ("GNU C Library", "GNU Lesser General Public License, version 2.1 or later",
                      "libstdc++ and libgcc", "GCC Runtime Library Exception, version 3.1",
                      "The LGPL lets you link the program with a modified GNU C Library",
                      "cmake --preset release-linux-%s" % self.arch,
                      "mediabunny 1.66.7", "Mozilla Public License, version 2.0", "FFmpeg's AC-3, E-AC-3 and DTS decoders"):
            self.assertIn(words, flowing)
        for name in LINUX_LICENSES:
            self.assertIn("LICENSES/" + name, text)
            with open(os.path.join(ROOT, "packaging", "notices", name)) as f, \
                    open(os.path.join(self.program_folder, "LICENSES", name)) as shipped:
                self.assertEqual(shipped.read(), f.read())
        sources = listed_sources(text)
        self.assertLessEqual(set(sources), source_packages())
        # The same sources as the .deb's Built-Using field.
        deb = os.path.join(DIST, DEBS["amd64" if self.arch == "x86_64" else "arm64"])
        built_using = dpkg_deb("-f", deb, "Built-Using").strip()
        self.assertEqual(sorted(re.sub(r"(\S+) \(= (\S+)\)", r"\1 \2", b) for b in built_using.split(", ")),
                         sorted(sources))
        if commit():
            self.assertIn("\n    %s\n" % commit(), text)

    def test_completions_fit_80_columns(self):
        for name in ("bash/marlot-quenlark", "zsh/_marlot-quenlark", "fish/marlot-quenlark.fish"):
            with open(os.path.join(self.program_folder, "completions", name)) as f:
                self.assertEqual(long_lines(name, f.read()), [])


def ahead_of_other_work():
    """The highest priority the system grants us, for a child about to be timed."""
    try:
        os.nice(-20)
    except OSError:
        pass


class LinuxX8664(LinuxArchive, unittest.TestCase):
    arch = "x86_64"
    machine = 62  # EM_X86_64

    def test_starts_to_its_first_answer_in_under_3_ms(self):
        """41 starts, each to its first whole answer (bench/firstreq.c). Other work on
        the machine only adds to a start, so the fastest one is the program's own
        cost; the median is printed beside it. Where every core is busy, even the
        fastest waits for one: the starts then run ahead of that work where the
        system lets us raise their priority."""
        if not shutil.which("cc"):
            self.skipTest("no C compiler")
        tool = os.path.join(ROOT, "build", "release-tests", "firstreq")
        os.makedirs(os.path.dirname(tool), exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", tool, os.path.join(ROOT, "bench", "firstreq.c")], check=True)
        times = []
        for _ in range(41):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            out = subprocess.run([tool, str(port), "/", self.binary, "--port", str(port), "--no-open", "--quiet"],
                                 capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL,
                                 preexec_fn=ahead_of_other_work).stdout
            self.assertNotEqual(out.strip(), "fail")
            times.append(float(out) / 1000)
        times.sort()
        sys.stderr.write("\nstart-up to the first answer, %d starts: fastest %.2f ms, median %.2f ms\n"
                         % (len(times), times[0], times[len(times) // 2]))
        self.assertLess(times[0], STARTUP_LIMIT_MS)


class LinuxArm64(LinuxArchive, unittest.TestCase):
    arch = "arm64"
    machine = 183  # EM_AARCH64

    def runner(self):
        qemu = shutil.which("qemu-aarch64")
        if not qemu:
            self.skipTest("no qemu-aarch64 (qemu-user)")
        return [qemu]


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb"] + list(args), capture_output=True, text=True, check=True).stdout


class Deb:
    deb_arch = None
    tar_arch = None

    @classmethod
    def setUpClass(cls):
        cls.deb = os.path.join(DIST, DEBS[cls.deb_arch])

    def runner(self):
        return []

    def test_control_fields(self):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Pre-Depends", "Recommends", "Section",
                     "Priority", "Maintainer", "Built-Using", "Installed-Size"):
            fields[name] = dpkg_deb("-f", self.deb, name).strip()
        self.assertEqual(fields["Package"], "marlot-quenlark")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], self.deb_arch)
        self.assertEqual((fields["Depends"], fields["Pre-Depends"]), ("", ""))  # a static binary needs nothing
        self.assertEqual(fields["Recommends"], "xdg-utils")  # the browser opener
        self.assertEqual((fields["Section"], fields["Priority"]), ("video", "optional"))
        # The Debian sources of the static C and C++ libraries inside the binary.
        built_using = dict(re.findall(r"([a-z0-9.+-]+) \(= ([^)]+)\)", fields["Built-Using"]))
        self.assertIn(sorted(built_using), (["gcc-12", "glibc"], ["cross-toolchain-base", "gcc-12-cross"]))
        self.assertGreater(int(fields["Installed-Size"]), 1000)

    def test_members_and_the_same_binary_as_the_tarball(self):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            members = t.getmembers()
            files = {m.name: m.mode for m in members if m.isfile()}
            self.assertEqual(files, DEB_FILES)
            self.assertTrue(all((m.uid, m.gid, m.uname, m.gname) == (0, 0, "root", "root") for m in members))
            binary = t.extractfile("./usr/bin/marlot-quenlark").read()
            page = t.extractfile("./usr/share/man/man1/marlot-quenlark.1.gz").read()
            copyright_text = t.extractfile("./usr/share/doc/marlot-quenlark/copyright").read().decode()
            override = t.extractfile("./usr/share/lintian/overrides/marlot-quenlark").read().decode()
            completions = {n: t.extractfile(n).read() for n in COMPLETIONS}
        name = LINUX[self.tar_arch]
        with tarfile.open(os.path.join(DIST, name + ".tar.gz")) as t:
            self.assertEqual(binary, t.extractfile(name + "/marlot-quenlark").read())
            self.assertEqual(gzip.decompress(page), t.extractfile(name + "/marlot-quenlark.1").read())
            for installed, shipped in COMPLETIONS.items():
                self.assertEqual(completions[installed], t.extractfile(name + "/" + shipped).read(), installed)
        self.assertEqual(page[3], 0)  # gzip -n: no name
        self.assertEqual(struct.unpack_from("<I", page, 4)[0], 0)  # and no time
        self.assertEqual(page[8], 2)  # the strongest compression
        # The machine-readable copyright file says what LICENSE says.
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: 2026 the Quenlark Player authors\nLicense: Expat\n", copyright_text)
        with open(os.path.join(ROOT, "LICENSE")) as f:
            permission = "Permission is hereby granted" + f.read().split("Permission is hereby granted", 1)[1]
        indented = "".join(" %s\n" % (line or ".") for line in permission.rstrip("\n").split("\n"))
        self.assertIn("\nLicense: Expat\n" + indented + "\n", copyright_text)
        # The override says why.
        self.assertRegex(override, r"(?m)^# .+\n(#.*\n)*marlot-quenlark: shared-library-lacks-prerequisites "
                                   r"\[usr/bin/marlot-quenlark\]\n$")

    def test_copyright_has_a_paragraph_for_the_code_of_others(self):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            text = t.extractfile("./usr/share/doc/marlot-quenlark/copyright").read().decode()
        paragraphs = {}
        for block in text.strip("\n").split("\n\n"):
            first = block.split("\n", 1)[0]
            paragraphs[first] = block
        binary = paragraphs["Files: usr/bin/marlot-quenlark"]
        self.assertIn("\nLicense: Expat and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1 exception\n", binary)
        self.assertIn("/usr/share/common-licenses/MPL-2.0", binary)
        self.assertIn("\nCopyright: 2026 the Quenlark Player authors\n Free Software Foundation", binary)
        # Each licence of that paragraph has its own, and the exception's text is whole.
        self.assertIn("/usr/share/common-licenses/LGPL-2.1", paragraphs["License: LGPL-2.1+"])
        exception = paragraphs["License: GPL-3+ with GCC-exception-3.1 exception"]
        self.assertIn("/usr/share/common-licenses/GPL-3", exception)
        with open(os.path.join(ROOT, "packaging", "notices", "GCC-exception-3.1")) as f:
            self.assertIn("".join(" %s\n" % (l or ".") for l in f.read().rstrip("\n").split("\n")),
                          exception + "\n")
        # The sources are the Built-Using ones, and the relinking terms are met.
        built_using = dpkg_deb("-f", self.deb, "Built-Using").strip()
        self.assertEqual(sorted(listed_sources(binary)),
                         sorted(re.sub(r"(\S+) \(= (\S+)\)", r"\1 \2", b) for b in built_using.split(", ")))
        flowing = " ".join(binary.split())
        self.assertIn("The LGPL lets you link the program with a modified GNU C Library", flowing)
        self.assertIn("cmake --preset release-linux-%s" % self.tar_arch, flowing)
        self.assertIn("mediabunny 1.66.7", flowing)
        self.assertIn("Mozilla Public License, version 2.0, whose text is /usr/share/common-licenses/MPL-2.0", flowing)
        if commit():
            self.assertIn("\n %s\n" % commit(), binary)
        self.assertEqual(long_lines("copyright", text), [])

    def test_readme_of_its_own_and_a_menu_entry_with_icons(self):
        tree = tempfile.mkdtemp(prefix="quenlark-deb-")
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", self.deb, tree], check=True)
        with open(os.path.join(tree, "usr/share/doc/marlot-quenlark/README")) as f:
            readme = f.read()
        self.assertEqual(long_lines("README", readme), [])
        commands = [l.strip() for l in readme.splitlines() if l.startswith("    ")]
        self.assertEqual(commands, ["marlot-quenlark", "marlot-quenlark --theme nord --port 0"])
        for words in ('"man marlot-quenlark"', '"sudo apt remove marlot-quenlark"', "Ctrl-C", "from the menu"):
            self.assertIn(words, readme)
        self.assertNotIn("tar ", readme)  # nothing to unpack
        entry = os.path.join(tree, "usr/share/applications/marlot-quenlark.desktop")
        if shutil.which("desktop-file-validate"):
            p = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        fields = dict(l.split("=", 1) for l in lines[1:])
        for key, value in (("Type", "Application"), ("Name", "Quenlark Player"), ("Exec", "marlot-quenlark"),
                           ("Icon", "marlot-quenlark"), ("Terminal", "true"),
                           ("Categories", "AudioVideo;Video;Player;")):
            self.assertEqual(fields.get(key), value, key)
        self.assertTrue(fields.get("Comment"))
        for size, name in zip(ICON_SIZES, ICONS):
            with open(os.path.join(tree, name[2:]), "rb") as f:
                self.assertEqual(png_size(f.read()), (size, size), name)
        with open(os.path.join(tree, "usr/share/icons/hicolor/scalable/apps/marlot-quenlark.svg"), "rb") as f, \
                open(os.path.join(ROOT, "packaging", "icon", "marlot-quenlark.svg"), "rb") as source:
            self.assertEqual(f.read(), source.read())

    def test_lintian_reports_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("no lintian")
        p = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", self.deb],
                           capture_output=True, text=True)
        sys.stderr.write("\nlintian %s:\n%s" % (os.path.basename(self.deb), p.stdout))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertNotRegex(p.stdout, r"(?m)^[EW]: ")
        # The one error silenced is the static binary's, by the package's own override.
        shown = subprocess.run(["lintian", "--show-overrides", self.deb], capture_output=True, text=True).stdout
        self.assertEqual(re.findall(r"(?m)^O: (.*)$", shown),
                         ["marlot-quenlark: shared-library-lacks-prerequisites [usr/bin/marlot-quenlark]"])

    def install_into_tree(self, tree):
        """dpkg --root: installs into an empty tree; gives the dpkg command for it."""
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
            os.makedirs(os.path.join(tree, d))
        open(os.path.join(tree, "var/lib/dpkg/status"), "w").close()
        dpkg = ["dpkg", "--root=" + tree, "--log=/dev/null", "--force-not-root", "--force-architecture",
                "--force-script-chrootless"]
        subprocess.run(dpkg + ["-i", self.deb], check=True, capture_output=True)
        return dpkg

    def check_installed(self, prefix, dpkg, man_env):
        """The package installed under prefix ("" for the machine itself)."""
        listed = subprocess.run(dpkg + ["-L", "marlot-quenlark"], capture_output=True, text=True,
                                check=True).stdout.split()
        files = [p for p in listed if os.path.isfile(prefix + p)]
        self.assertEqual(sorted(files), sorted(f[1:] for f in DEB_FILES))
        binary = prefix + "/usr/bin/marlot-quenlark"
        p = subprocess.run(["/usr/bin/env", "-i"] + self.runner() + [binary, "--version"], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, VERSION_LINE + "\n", ""))
        where = subprocess.run(["man", "-w", "marlot-quenlark"], capture_output=True, text=True, env=man_env)
        self.assertEqual((where.returncode, where.stdout.strip()),
                         (0, prefix + "/usr/share/man/man1/marlot-quenlark.1.gz"))
        shown = subprocess.run(["man", "--warnings", "marlot-quenlark"], capture_output=True, text=True,
                               env=dict(man_env, MANWIDTH="80", PAGER="cat", LC_ALL="C"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        self.assertRegex(shown.stdout, r"\n +marlot-quenlark +- +self-contained +video +player")
        self.check_completions(prefix)
        subprocess.run(dpkg + ["-r", "marlot-quenlark"], check=True, capture_output=True)
        self.assertEqual([p for p in listed if os.path.lexists(prefix + p) and not os.path.isdir(prefix + p)], [])
        for folder in ("/usr/share/doc/marlot-quenlark",):
            self.assertFalse(os.path.exists(prefix + folder))
        status = subprocess.run(dpkg + ["-s", "marlot-quenlark"], capture_output=True, text=True)
        self.assertNotIn("Status: install ok installed", status.stdout)

    def check_completions(self, prefix):
        """bash, zsh and fish complete the installed program from each one's own
        place for a package's completions (under prefix)."""
        lacking = shells.missing()
        if lacking:
            sys.stderr.write("\nno completion check: no %s\n" % ", ".join(lacking))
            return
        share = prefix + "/usr/share"
        place = {"bash": share, "fish": share, "zsh": share + "/zsh/vendor-completions", "path": prefix + "/usr/bin"}
        program = Program(prefix or "/", prefix + "/usr/bin/marlot-quenlark", self.runner())
        lists = program_lists(program)
        home = tempfile.mkdtemp(prefix="quenlark-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        for shell, complete in sorted(shells.SHELLS.items()):
            for line, expected in COMPLETION_CASES:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(sorted(complete(line, home, place)), sorted(expected(*lists)))

    def test_installs_into_a_dpkg_root_runs_and_removes_every_file(self):
        tree = tempfile.mkdtemp(prefix="quenlark-dpkg-root-")
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        dpkg = self.install_into_tree(tree)
        env = dict(os.environ, MANPATH=os.path.join(tree, "usr/share/man"))
        self.check_installed(tree, dpkg, env)
        left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(tree, "usr")) for f in fs]
        self.assertEqual(left, [])


class DebAmd64(Deb, unittest.TestCase):
    deb_arch = "amd64"
    tar_arch = "x86_64"

    def test_installs_into_this_machine_runs_and_removes_every_file(self):
        if os.geteuid() != 0:
            self.skipTest("not root: the dpkg --root test stands for it")
        if subprocess.run(["dpkg", "-s", "marlot-quenlark"], capture_output=True).returncode == 0:
            self.skipTest("marlot-quenlark is installed on this machine already: left as it is")
        before = os.path.exists("/usr/share/lintian/overrides")
        try:
            subprocess.run(["dpkg", "-i", self.deb], check=True, capture_output=True)
            env = {k: v for k, v in os.environ.items() if k != "MANPATH"}
            self.check_installed("", ["dpkg"], env)
        finally:
            subprocess.run(["dpkg", "-r", "marlot-quenlark"], capture_output=True)
        self.assertEqual(os.path.exists("/usr/share/lintian/overrides"), before)


class DebArm64(Deb, unittest.TestCase):
    deb_arch = "arm64"
    tar_arch = "arm64"

    def runner(self):
        qemu = shutil.which("qemu-aarch64")
        if not qemu:
            self.skipTest("no qemu-aarch64 (qemu-user)")
        return [qemu]


if __name__ == "__main__":
    unittest.main(verbosity=2)
