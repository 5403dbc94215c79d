"""The build's reading of tables/ and its check of the page's copies: a table line it
cannot read, or a page that says otherwise than the tables, stops the build with a
message that names the line or the entry."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("QUENLARK_CMAKE", "cmake")

with open(os.path.join(ROOT, "page", "index.html"), encoding="utf-8") as f:
    PAGE = f.read()

# (what, text in the page, its replacement, a part of the message). Each replaced
# text occurs once in the page.
PAGE_FAULTS = [
    ("a colour", '"nord": ["#2e3440", "#3b4252", "#eceff4", "#88c0d0"]',
     '"nord": ["#2e3440", "#3b4252", "#eceff4", "#88c0d1"]', 'theme 7 is "nord #2e3440 #3b4252 #eceff4 #88c0d1"'),
    ("two themes swapped", '"candy": ["#fff5fb", "#ffffff", "#571c45", "#ff4fa3"],\n  "rainbow": ["#171233", "#241a52", "#ffffff", "#ff4757"],',
     '"rainbow": ["#171233", "#241a52", "#ffffff", "#ff4757"],\n  "candy": ["#fff5fb", "#ffffff", "#571c45", "#ff4fa3"],',
     'theme 18 is "rainbow'),
    ("a theme missing", '  "toy": ["#fff7d6", "#ffffff", "#3d2c00", "#ff6b35"],\n', "", 'theme 14 is "hot-pink'),
    ("a theme with three colours", '"toy": ["#fff7d6", "#ffffff", "#3d2c00", "#ff6b35"]', '"toy": ["#fff7d6", "#ffffff", "#3d2c00"]',
     'theme 14 is "hot-pink'),
    ("an irregular label made regular", '>Brown Floor Tilles<', '>Brown Floor Tiles<',
     'skin 97 is "brown_floor_tiles=Brown Floor Tiles"'),
    ("a label's last blank lost", '>Brushed Concrete <', '>Brushed Concrete<', 'skin 7 is "brushed_concrete=Brushed Concrete"'),
    ("a skin too many", '<option value="clay_roof_tiles_02">Clay Roof Tiles 02</option>\n',
     '<option value="clay_roof_tiles_02">Clay Roof Tiles 02</option>\n<option value="gravel_03">Gravel 03</option>\n',
     'skin 101 is "gravel_03=Gravel 03", but tables/skins.txt says "(nothing)"'),
    ("no empty entry first", '<option value="">none</option>\n', "", "first entry is \"anti_slip_concrete=Anti Slip Concrete\""),
    ("no theme table", "const THEMES = {", "const PALETTES = {", "no const THEMES = {"),
]

# (what, table, text in it, its replacement, a part of the message)
TABLE_FAULTS = [
    ("an upper-case colour", "themes", "#0d1117", "#0D1117", 'not NAME and four colours'),
    ("a theme named twice", "themes", "one-dark          #282c34", "github-dark       #282c34", "a second github-dark"),
    ("a label without quotes", "skins", '"Asphalt Floor"', "Asphalt Floor", 'not KEY and "Label"'),
    ("a label with markup", "skins", '"Asphalt Floor"', '"Asphalt <b>Floor"', 'not KEY and "Label"'),
    ("a skin named twice", "skins", "beige_wall_002 ", "beige_wall_001 ", "a second beige_wall_001"),
    ("an unknown kind of value", "options", "--port         next ", "--port         maybe", "not OPTION, nothing|next|rest"),
    ("a message on a row that takes nothing", "options", 'nothing  fullscreen  -', 'nothing  fullscreen  "--fullscreen needs N"',
     "only a next row has a message"),
    ("an option named twice", "options", "--quiet  ", "--verbose", "a second --verbose"),
    ("a version without its number", "version", "quenlark 1.0.0 ", "quenlark 1.0 ", 'not "quenlark X.Y.Z ..."'),
    ("a quote in the version line", "version", "(MARLOT", '"MARLOT', 'not "quenlark X.Y.Z ..."'),
    ("two version lines", "version", "578/580)\n", "578/580)\nquenlark 2.0.0\n", "one version line wanted, 2 found"),
]


# Reads the tables of its own folder's tree as the build does, and prints each
# variable as NAME=value on standard error.
READER = """cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/cmake/tables.cmake)
quenlark_read_tables()
foreach(v VERSION_LINE VERSION THEMES THEME_ROWS SKINS SKIN_ROWS OPTIONS OPTION_VALUES OPTION_SETS OPTION_NEEDS)
  message("${v}=${QUENLARK_${v}}")
endforeach()
"""


def flat(text):
    """CMake wraps its messages at blanks; this undoes the wrapping."""
    return " ".join(text.split())


def run_script(script, *defines):
    return subprocess.run([CMAKE] + ["-D" + d for d in defines] + ["-P", script], capture_output=True, text=True)


class Tree:
    """A copy of cmake/ and tables/ in a temporary folder, to change at will."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quenlark-tables-")
        for part in ("cmake", "tables"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(self.dir, part))

    def replace(self, table, old, new):
        path = os.path.join(self.dir, "tables", table + ".txt")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        assert text.count(old) == 1, (table, old)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def read_tables(self):
        """Reads the tables as the build does; prints what it read."""
        script = os.path.join(self.dir, "read.cmake")
        with open(script, "w") as f:
            f.write(READER)
        return run_script(script)

    def remove(self):
        shutil.rmtree(self.dir)


class Tables(unittest.TestCase):
    def test_the_tables_read_whole(self):
        tree = Tree()
        self.addCleanup(tree.remove)
        r = tree.read_tables()
        self.assertEqual(r.returncode, 0, r.stderr)
        read = dict(line.split("=", 1) for line in r.stderr.splitlines())
        self.assertEqual(read["VERSION_LINE"], "quenlark 1.0.0 (MARLOT player-578, 578/580)")
        self.assertEqual(read["VERSION"], "1.0.0")
        themes, skins = read["THEMES"].split(";"), read["SKINS"].split(";")
        self.assertEqual((len(themes), themes[0], themes[-1]), (20, "github-dark", "vintage-radio"))
        self.assertEqual(read["THEME_ROWS"].split(";")[14], "hot-pink #2b0018 #45002a #fff0f7 #ff2e9a")
        self.assertEqual((len(skins), skins[0], skins[-1]), (100, "anti_slip_concrete", "clay_roof_tiles_02"))
        rows = read["SKIN_ROWS"].split(";")
        self.assertEqual((rows[6], rows[96]), ("brushed_concrete=Brushed Concrete ", "brown_floor_tiles=Brown Floor Tilles"))
        options = list(zip(*(read[c].split(";") for c in ("OPTIONS", "OPTION_VALUES", "OPTION_SETS", "OPTION_NEEDS"))))
        self.assertEqual(len(options), 16)
        self.assertEqual(options[0], ("--help", "nothing", "usage", "-"))
        self.assertEqual(options[3], ("--theme=", "rest", "theme", "-"))
        self.assertEqual(options[14], ("--screenshot", "next", "screenshot", "--screenshot needs FILE.png"))

    def test_a_line_the_build_cannot_read_stops_it(self):
        for what, table, old, new, message in TABLE_FAULTS:
            with self.subTest(what):
                tree = Tree()
                try:
                    tree.replace(table, old, new)
                    r = tree.read_tables()
                finally:
                    tree.remove()
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("tables/%s.txt: " % table, r.stderr)
                self.assertIn(message, flat(r.stderr))


class PageCopies(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quenlark-page-")
        self.addCleanup(shutil.rmtree, self.dir)

    def check(self, page):
        path, stamp = os.path.join(self.dir, "index.html"), os.path.join(self.dir, "checked")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        if os.path.exists(stamp):
            os.remove(stamp)
        r = run_script(os.path.join(ROOT, "cmake", "page-tables.cmake"), "PAGE=" + path, "STAMP=" + stamp)
        return r, os.path.exists(stamp)

    def test_the_page_agrees_with_the_tables(self):
        r, stamped = self.check(PAGE)
        self.assertEqual((r.returncode, r.stderr, stamped), (0, "", True))

    def test_each_difference_stops_the_build_and_is_named(self):
        for what, old, new, message in PAGE_FAULTS:
            with self.subTest(what):
                self.assertEqual(PAGE.count(old), 1, old)
                r, stamped = self.check(PAGE.replace(old, new))
                self.assertNotEqual(r.returncode, 0)
                self.assertFalse(stamped)
                self.assertIn(message, flat(r.stderr))


if __name__ == "__main__":
    unittest.main()
