"""The build's reading of tables/: a table line it cannot read stops the build with a
message that names the line. (The page's copies are joined from the same tables:
tests/page/join.test.mjs.)"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("QUENLARK_CMAKE", "cmake")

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


if __name__ == "__main__":
    unittest.main()
