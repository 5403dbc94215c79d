"""The benchmark's C helpers, and private builds of our program."""

import os
import shlex
import shutil
import subprocess
import sys

from .common import BENCH, REPO, log


def compile_c(src, out):
    cc = shutil.which("cc") or shutil.which("gcc")
    subprocess.run([cc, "-O2", "-Wall", "-o", out, src], check=True)
    return out


def helper_tools(work):
    """limit (both loops), firstreq, and the Python that serves http.server."""
    return {
        "limit": compile_c(os.path.join(BENCH, "limit.c"), os.path.join(work, "limit")),
        "firstreq": compile_c(os.path.join(BENCH, "firstreq.c"), os.path.join(work, "firstreq")),
        "python": "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable,
    }


def export_rev(rev, work):
    """The tree of a git revision, so that what is benchmarked is what is
    committed, not a work tree that others may be editing."""
    out = os.path.join(work, "rev")
    os.mkdir(out)
    subprocess.run("git -C %s archive %s | tar -x -C %s" % (
        shlex.quote(REPO), shlex.quote(rev), shlex.quote(out)), shell=True, check=True)
    return out


def build_private_copy(work, tree, page, picture):
    """Our program embeds its assets when built, so serving other files (or
    trying a change to the server) means building a copy of a source tree
    with the benchmark's files in page/."""
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, "src")
    ignore = shutil.ignore_patterns(".git", "build", "node_modules", "tests")
    shutil.copytree(tree, src, ignore=ignore)
    with open(os.path.join(src, "page", "index.html"), "wb") as f:
        f.write(page)
    with open(os.path.join(src, "page", "screenshot.png"), "wb") as f:
        f.write(picture)
    log("building a private copy of the program from %s" % tree)
    out = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", src, "-B", out, "-DCMAKE_BUILD_TYPE=Release", "-DQUENLARK_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "-j", str(os.cpu_count() or 2),
                    "--target", "marlot-quenlark"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, "marlot-quenlark")
