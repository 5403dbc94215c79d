"""The release packages in dist/ (tools/release), as a user gets them: the sums, each
archive's members, owners, modes and times, each program unpacked into an empty
folder and run from there (the .exe under Wine, the x86-64 binary natively, the
arm64 one under qemu-aarch64, both with an empty environment), the .exe's version
resource and manifest, the man page, and the .deb packages installed, run, found
by man, removed, and checked by lintian.
  python3 tests/release/test_packages.py      # after tools/release
"""
import gzip
import hashlib
import io
import os
import re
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

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DIST = os.environ.get("QUENLARK_DIST", os.path.join(ROOT, "dist"))
PAGE_DIR = os.path.join(ROOT, "page")
# Kept between runs: a new Wine prefix costs many seconds.
WINEPREFIX = os.path.join(ROOT, "build", "release-tests", "wineprefix")


def version_line():
    with open(os.path.join(ROOT, "launcher", "startup.cpp")) as f:
        return re.search(r'VERSION_LINE[^=]*= *"(quenlark [^"\\]*)\\n"', f.read()).group(1)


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
DEB_FILES = {
    "./usr/bin/marlot-quenlark": 0o755,
    "./usr/share/doc/marlot-quenlark/README": 0o644,
    "./usr/share/doc/marlot-quenlark/changelog.gz": 0o644,
    "./usr/share/doc/marlot-quenlark/copyright": 0o644,
    "./usr/share/lintian/overrides/marlot-quenlark": 0o644,
    "./usr/share/man/man1/marlot-quenlark.1.gz": 0o644,
}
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


def elf_facts(path):
    """(machine, program header types, section names) of an ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file"
    machine = struct.unpack_from("<H", data, 18)[0]
    phoff, shoff = struct.unpack_from("<QQ", data, 32)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 54)
    types = {struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)}
    strtab_off = struct.unpack_from("<Q", data, shoff + shstrndx * shentsize + 24)[0]
    names = set()
    for i in range(shnum):
        name = struct.unpack_from("<I", data, shoff + i * shentsize)[0]
        names.add(data[strtab_off + name:data.index(b"\0", strtab_off + name)].decode())
    return machine, types, names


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
        self.assertEqual(usage_lines(text), usage_lines(self.help_text))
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
                         [WINDOWS + "/", WINDOWS + "/LICENSE.txt", WINDOWS + "/README.txt",
                          WINDOWS + "/marlot-quenlark.exe"])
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
        for name in ("README.txt", "LICENSE.txt"):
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
        self.assertEqual([m.name for m in members],
                         [self.name, self.name + "/LICENSE", self.name + "/README", self.name + "/marlot-quenlark",
                          self.name + "/marlot-quenlark.1"])
        epoch = source_date_epoch()
        for m in members:
            with self.subTest(member=m.name):
                self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "", ""))
                if epoch is not None:
                    self.assertEqual(m.mtime, epoch)
                self.assertEqual(m.mode, 0o755 if m.isdir() or m.name.endswith("/marlot-quenlark") else 0o644)

    def test_static_stripped_binary(self):
        machine, segments, sections = elf_facts(self.binary)
        self.assertEqual(machine, self.machine)
        self.assertNotIn(3, segments)  # PT_INTERP: no loader
        self.assertNotIn(2, segments)  # PT_DYNAMIC: no shared library
        self.assertFalse({".symtab", ".debug_info", ".comment", ".interp", ".dynamic"} & sections)
        ldd = subprocess.run(["ldd", self.binary], capture_output=True, text=True)
        self.assertIn("not a dynamic executable", ldd.stdout + ldd.stderr)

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


class LinuxX8664(LinuxArchive, unittest.TestCase):
    arch = "x86_64"
    machine = 62  # EM_X86_64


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
        name = LINUX[self.tar_arch]
        with tarfile.open(os.path.join(DIST, name + ".tar.gz")) as t:
            self.assertEqual(binary, t.extractfile(name + "/marlot-quenlark").read())
            self.assertEqual(gzip.decompress(page), t.extractfile(name + "/marlot-quenlark.1").read())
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
        self.assertIn("\nLicense: Expat\n" + indented, copyright_text)
        self.assertTrue(copyright_text.endswith(indented))
        # The override says why.
        self.assertRegex(override, r"(?m)^# .+\n(#.*\n)*marlot-quenlark: statically-linked-binary "
                                   r"\[usr/bin/marlot-quenlark\]\n$")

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
                         ["marlot-quenlark: statically-linked-binary [usr/bin/marlot-quenlark]"])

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
        subprocess.run(dpkg + ["-r", "marlot-quenlark"], check=True, capture_output=True)
        self.assertEqual([p for p in listed if os.path.lexists(prefix + p) and not os.path.isdir(prefix + p)], [])
        for folder in ("/usr/share/doc/marlot-quenlark",):
            self.assertFalse(os.path.exists(prefix + folder))
        status = subprocess.run(dpkg + ["-s", "marlot-quenlark"], capture_output=True, text=True)
        self.assertNotIn("Status: install ok installed", status.stdout)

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
